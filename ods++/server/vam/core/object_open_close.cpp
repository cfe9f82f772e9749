// The backup server's opens and closes of objects: the object of the
// catalog path in the task's job, reserved under the open's name, held by
// a handle that its connection owns until the close.
#include <optional>
#include <typeinfo>

#include "dtb++/client/y_ent_path.h"
#include "ods++/server/vam/core/sender_check.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/core/y_vam_object_reservation.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_resource.h"
#include "sup++/util/util_guid.h"
#include "sup++/win/class_trace.h"
#include "sup/core/handle_table.h"

namespace {

using Reservation = TQ::YResource<YVamObjectReservation>;
using PinnedReservation = TQ::YResourcePtr<YVamObjectReservation>;

// Bits of the close call's flags. Each close tests its own bit and ignores the rest, so flags of
// 0x100 mean success to the backup close and failure to the restore close.
enum : uint32_t { kBackupSucceeded = 0x100, kRestoreSucceeded = 0x400 };

TQ::YString Description(const std::shared_ptr<YObject>& object) {
  return "Object allocation for object " + object->GetDisplayName();
}

// The connection that opened the handle: its registry entry goes with the
// close, whichever connection of the session sends it.
TQ::YConnection Opener(uint64_t handle, const TQ::YConnection& closing) {
  // Both stay zero unless the lookup fills them. A failed lookup, an owner that is not a
  // connection, or an owner of zero falls through to the closing connection.
  uint32_t ownerType = 0;
  uint64_t owner = 0;
  if (SvcGetOwner(Y_VAMOBJECTRESERVATION, handle, &ownerType, &owner) == 0 &&
      ownerType == HANDLE_TYPE_CONNECTION && owner != 0)
    return TQ::YConnection(owner);
  return closing;
}

}  // namespace

// Returns the commit id that the object's BackupOpen gives, paired with the reservation handle
// that ObjectBackupClose later takes. Errors are traced with the path and rethrown, so the caller
// still sees the original code.
std::pair<TQ::YGuid, uint64_t> YVamManager::ObjectBackupOpen(
    const TQ::YConnection& connection, uint64_t task, const DTB::YEntPath& path,
    const TQ::YGuid& guid, const TQ::YString& name, const TQ::YString& options) {
  // Built before the try so that the handler can name the object even when the lookup itself
  // throws.
  const TQ::YString display = path.ConvertToDisplayPath(0, false);
  Trace(VAM_OBJECT, "Opening object for backup at path " + display);
  try {
    // Looked up without a job, unlike in the restore open: a backup reads the live tree, not a
    // job's restore tree.
    std::shared_ptr<YObject> object = FindObject(path, nullptr);
    std::shared_ptr<YJobContext> job = GetJobContext(task, nullptr);
    std::shared_ptr<YObjectContext> objectContext = job->GetObjectContext(object);
    Reservation resource(Y_VAMOBJECTRESERVATION, Description(object));
    resource.AllocateAndSetReady(new YVamObjectReservation(name, job, object, objectContext));
    resource.SetResourceOwner(HANDLE_TYPE_CONNECTION, connection);
    // Runs once the reservation is ready and owned by the connection, but before it is registered.
    // If the object refuses the open, the throw skips the registration and no entry is left for a
    // handle the caller never received.
    const TQ::YGuid commit = object->BackupOpen(objectContext, guid, name, options);
    GetConnectionResources().RegisterConnectionOwnedResource(connection, resource);
    Trace(VAM_OBJECT, "Successfully opened object for backup, server commit id " +
                          TQ::YUtil::GuidToString(commit));
    // Given up last, after the open and the registration have succeeded. Until then the local
    // resource is still the owner when something throws.
    const uint64_t handle = resource.ReleaseOwnership();
    return {commit, handle};
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to open object " + display + " " + error.GetSummary());
    throw;
  }
}

// Same sequence as the backup open, but there is no commit id to return, just the handle that
// ObjectRestoreClose expects.
uint64_t YVamManager::ObjectRestoreOpen(const TQ::YConnection& connection, uint64_t task,
                                        const DTB::YEntPath& path, const TQ::YString& name,
                                        const TQ::YString& options) {
  const TQ::YString display = path.ConvertToDisplayPath(0, false);
  Trace(VAM_OBJECT, "Opening object for restore at path " + display);
  try {
    // The job comes first here because the lookup needs it: an object that exists just in the
    // job's restore tree cannot be found without it.
    std::shared_ptr<YJobContext> job = GetJobContext(task, nullptr);
    std::shared_ptr<YObject> object = FindObject(path, job);
    std::shared_ptr<YObjectContext> objectContext = job->GetObjectContext(object);
    Reservation resource(Y_VAMOBJECTRESERVATION, Description(object));
    resource.AllocateAndSetReady(new YVamObjectReservation(name, job, object, objectContext));
    resource.SetResourceOwner(HANDLE_TYPE_CONNECTION, connection);
    Trace(VAM_OBJECT, "Calling RestoreOpen for object " + object->GetLogDisplayName());
    object->RestoreOpen(objectContext, name, options);
    GetConnectionResources().RegisterConnectionOwnedResource(connection, resource);
    Trace(VAM_OBJECT,
          "Successfully opened object '" + object->GetLogDisplayName() + "' for restore");
    return resource.ReleaseOwnership();
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to open object " + display + " " + error.GetSummary());
    throw;
  }
}

// Ends a backup open in a fixed order: pin, check the sender, hold the managers, take the handle
// over, deregister, close, then let go in reverse. The guid and value are passed on for a
// successful close and ignored for a failed one.
void YVamManager::ObjectBackupClose(const TQ::YConnection& connection, uint64_t handle,
                                    uint32_t flags, const TQ::YGuid& guid, uint64_t value) {
  Trace(VAM_OBJECT, "Attempting to close object for backup");
  try {
    // The resource stands for the handle's ownership, the pin for access to the object behind it;
    // both are built from the same handle.
    Reservation resource(Y_VAMOBJECTRESERVATION, handle);
    PinnedReservation reservation(Y_VAMOBJECTRESERVATION, handle);
    // Checked before ownership moves or the registry changes, so a refused connection leaves the
    // reservation open for its rightful session.
    VamCheckSender(Y_VAMOBJECTRESERVATION, handle, connection, "YVamManager::ObjectBackupClose");
    // Guards the string building, which would otherwise run on each close even with the trace
    // class off.
    if (TQ::ClassTraceOn(VAM_OBJECT))
      Trace(VAM_OBJECT,
            "Closing object " + reservation->GetObject()->GetLogDisplayName() + " for backup");
    // The managers held against the job's end for the close's length;
    // released before the unpin, which may end the object.
    std::optional<YObjectContextBase::YCommandHold> hold(std::in_place,
                                                         *reservation->GetObjectContext());
    // Ownership moves to this call and the registry entry goes before the object's close runs. A
    // close that throws therefore leaves no entry behind for the handle.
    resource.TakeOwnership();
    GetConnectionResources().DeRegisterConnectionOwnedResource(Opener(handle, connection),
                                                               resource);
    if (flags & kBackupSucceeded)
      reservation->BackupClose_Successful(guid, value);
    else
      reservation->BackupClose_Fail();
    // The locals are declared resource, pin, hold, so when a close throws they unwind in this same
    // order: hold, pin, resource. Keep the declarations in that order if another one is added.
    hold.reset();
    reservation.Put();
    resource.Release();
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to close object for backup " + error.GetSummary());
    throw;
  }
}

// Works like ObjectBackupClose, but takes the sender from the command buffer and writes the result
// flags back into it as the reply.
void YVamManager::ObjectRestoreClose(TQ::YCommandBuffer<_tagSVC_VAM_RESTORE_OBJECT_CLOSE>& view,
                                     uint64_t handle, uint32_t flags) {
  Trace(VAM_OBJECT, "Attempting to close object for restore");
  try {
    Reservation resource(Y_VAMOBJECTRESERVATION, handle);
    PinnedReservation reservation(Y_VAMOBJECTRESERVATION, handle);
    const TQ::YConnection& connection = view.GetConnection();
    VamCheckSender(Y_VAMOBJECTRESERVATION, handle, connection, "YVamManager::ObjectRestoreClose");
    if (TQ::ClassTraceOn(VAM_OBJECT))
      Trace(VAM_OBJECT,
            "Closing object " + reservation->GetObject()->GetLogDisplayName() + " for restore");
    std::optional<YObjectContextBase::YCommandHold> hold(std::in_place,
                                                         *reservation->GetObjectContext());
    resource.TakeOwnership();
    GetConnectionResources().DeRegisterConnectionOwnedResource(Opener(handle, connection),
                                                               resource);
    // Handed to whichever close runs and sent back in both cases, so a failed restore also reports
    // its flags; zero goes out if the close leaves it alone.
    uint32_t result = 0;
    // Set before either close is called, so that code reached from the close finds the closing
    // connection in the object context.
    reservation->GetObjectContext()->m_closeConnection = connection;
    if (flags & kRestoreSucceeded)
      reservation->RestoreClose_Successful(result);
    else
      reservation->RestoreClose_Fail(result);
    hold.reset();
    // The buffer is resized to the reply length before the field is written. This comes after the
    // close, so a close that throws writes no reply.
    view.Resize(VAM_RESTORE_OBJECT_CLOSE_REPLY_LENGTH)->reply.resultFlags = result;
    reservation.Put();
    resource.Release();
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to close object for restore " + error.GetSummary());
    throw;
  }
}
