/*
 * Turns each data command into a call on the manager, an object's pieces manager or its context. A
 * handler first builds a Packet, which checks the request's length and reads its texts and catalog
 * path. It then checks that the sender may use the task or object handle before acting on it; the
 * two close handlers leave the handle to the manager. Commands on an open object go through
 * OpenObject, which holds the object until the handler ends. Replies share the packet with the
 * request, so request fields must be read before the view is resized.
 */
#include "ods++/server/vam/core/y_service_command_manager.h"

#include <cstring>
#include <optional>

#include "dtb++/client/y_ent_path.h"
#include "ods++/server/vam/core/sender_check.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/core/y_vam_object_reservation.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_resource.h"
#include "sup++/win/class_trace.h"
#include "sup/net/connection_buffer.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "vam\\YServiceCommandManager";

// The common exit for requests that break the packet layout. The status is 36 in each case, so the
// line, the function and the what text tell them apart.
[[noreturn]] void Invalid(uint32_t line, const char* function, const char* what) {
  TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, line, kSource, function, what, VamDriver());
}

// The connection's request packet, read only up to its command length and
// never past its buffer.
class Packet {
 public:
  // Must run before a handler reads fields through its view: passing the fixedLength check is what
  // shows that the fixed part is there.
  Packet(const TQ::YConnection& connection, uint32_t fixedLength, const char* function)
      : m_function(function) {
    uint32_t capacity = 0;
    _tagSYSCMD_HDR* packet = nullptr;
    const uint32_t status = SvcGetConnectionBuffer(connection, &capacity, &packet);
    if (status != 0)
      TQ::YRaise(SUP_EXC, status, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                 VamDriver());
    if (!packet) Invalid(__LINE__, function, "No command packet");
    m_bytes = reinterpret_cast<const uint8_t*>(packet);
    // The length the command claims counts only as far as the buffer goes. A claim of 5000 in a
    // buffer of 4096 gives 4096, and a claim of 300 gives 300.
    m_length = packet->commandLength < capacity ? packet->commandLength : capacity;
    if (m_length < fixedLength) Invalid(__LINE__, function, "Command shorter than its fields");
  }

  // The NUL-terminated text at offset, inside its field (size 0: the rest
  // of the packet).
  TQ::YString Text(uint32_t offset, uint32_t fieldSize) const {
    // The search ends at the field's end or the packet's end, whichever comes first. For offset
    // 100 and field size 64, a packet of 300 bytes gives 164, and one of 120 bytes gives 120.
    uint32_t end = fieldSize != 0 && offset + fieldSize < m_length ? offset + fieldSize : m_length;
    // An offset at or behind the end skips the search, as end - offset would wrap to a huge
    // unsigned length. Such a text is refused like one without a NUL.
    const void* nul = offset < end ? std::memchr(m_bytes + offset, 0, end - offset) : nullptr;
    if (!nul) Invalid(__LINE__, m_function, "Text not terminated inside its field");
    return TQ::YString(reinterpret_cast<const char*>(m_bytes + offset));
  }

  // The catalog path record in its 4097-byte field at offset.
  DTB::YEntPath Path(uint32_t offset) const {
    // The caller's fixedLength must cover the whole field at offset, since m_length is not
    // consulted here. The length is copied out with memcpy because the offset need not be aligned
    // for a 32-bit read.
    uint32_t dataLength = 0;
    std::memcpy(&dataLength, m_bytes + offset + offsetof(_tagDTBPATH_HDR, dataLength),
                sizeof dataLength);
    // The header's size is taken from the field instead of being added to dataLength, so a length
    // near the 32-bit maximum cannot wrap and pass.
    if (dataLength > VAM_PATH_FIELD - sizeof(_tagDTBPATH_HDR))
      Invalid(__LINE__, m_function, "Catalog path longer than its field");
    return DTB::YEntPath(reinterpret_cast<const _tagDTBPATH_HDR*>(m_bytes + offset));
  }

 private:
  const char* m_function;
  // Borrowed from the connection's buffer, so Text and Path must not be called once the reply has
  // been written.
  const uint8_t* m_bytes;
  uint32_t m_length;
};

// An open object for the length of one command: the handle pinned, its
// object context held and its managers held against the context's tear-down
// (the job's end may run meanwhile). They go in the reverse order: a
// release by the unpin may end the object and wait for its commands.
class OpenObject {
 public:
  // The handle is pinned first, so it cannot go away between the sender check and the use of its
  // context. If the check throws, the pin is released again and the context has not been touched.
  OpenObject(const TQ::YConnection& connection, uint64_t handle, const char* function)
      : m_reservation(Y_VAMOBJECTRESERVATION, handle) {
    VamCheckSender(Y_VAMOBJECTRESERVATION, handle, connection, function);
    m_context = m_reservation->GetObjectContext();
    // The hold needs the context, which is known only after the check, hence the optional filled
    // here.
    m_hold.emplace(*m_context);
  }

  YObjectContext& Context() { return *m_context; }
  // CRITICAL, 36 for a restore's object.
  YPiecesBackupManager& BackupPieces() {
    return *m_context->m_piecesManager.Cast<YPiecesBackupManager>();
  }
  // CRITICAL, 36 when the context has none.
  YPiecesManager& Pieces() { return *m_context->m_piecesManager.operator->(); }

 private:
  // The order of these three members matters: C++ destroys the last one first, so the hold ends,
  // then the context is let go, and the unpin comes last.
  TQ::YResourcePtr<YVamObjectReservation> m_reservation;
  std::shared_ptr<YObjectContext> m_context;
  std::optional<YObjectContextBase::YCommandHold> m_hold;
};

// For commands that name a job by its task handle instead of an open object. OpenObject makes the
// same check for object handles.
void CheckTask(uint64_t task, const TQ::YConnection& connection, const char* function) {
  VamCheckSender(ODS_TASK_HANDLE_TYPE, task, connection, function);
}

}  // namespace

YServiceCommandManager::YServiceCommandManager(YVamDriverBase*)
    : TQ::YBase("YServiceCommandManager", true) {}

YServiceCommandManager::~YServiceCommandManager() {}

void YServiceCommandManager::TraceFailure(const char* text, const TQ::YError& error) const {
  // Tested first so that the error's summary is not built when the line would not be traced.
  if (!TQ::ClassTraceOn(CRITICAL)) return;
  Msg(CRITICAL, "YServiceCommandManager %s%s", text, error.GetSummary().c_str());
}

// The command id alone decides which request struct is laid over the packet, so id, struct and
// handler must stay matched in each case. An unknown id throws before a view is made.
void YServiceCommandManager::ManageCommand(TQ::YInstance* instance, uint32_t commandId,
                                           const TQ::YConnection& connection) {
  switch (commandId) {
    case VAMCMD_BACKUP_OBJECT_OPEN:
      return BackupObjectOpen(instance, View<_tagSVC_VAM_BACKUP_OBJECT_OPEN>(connection));
    case VAMCMD_BACKUP_OBJECT_CLOSE:
      return BackupObjectClose(instance, View<_tagSVC_VAM_BACKUP_OBJECT_CLOSE>(connection));
    case VAMCMD_BACKUP_COMMIT:
      return BackupCommit(instance, View<_tagSVC_VAM_BACKUP_COMMIT>(connection));
    case VAMCMD_BACKUP_ADD_FILE_HASH:
      return BackupAddFileHash(instance, View<_tagSVC_VAM_BACKUP_ADD_FILE_HASH>(connection));
    case VAMCMD_BACKUP_ADD_FILE_METADATA:
      return BackupAddFileMetadata(instance,
                                   View<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA>(connection));
    case VAMCMD_BACKUP_ADD_OBJECT_XML:
      return BackupAddObjectXml(instance, View<_tagSVC_VAM_BACKUP_ADD_OBJECT_XML>(connection));
    case VAMCMD_BACKUP_SET_OBJECT_XML:
      return BackupSetObjectXml(instance, View<_tagSVC_VAM_BACKUP_SET_OBJECT_XML>(connection));
    case VAMCMD_RESTORE_OBJECT_OPEN:
      return RestoreObjectOpen(instance, View<_tagSVC_VAM_RESTORE_OBJECT_OPEN>(connection));
    case VAMCMD_RESTORE_OBJECT_CLOSE:
      return RestoreObjectClose(instance, View<_tagSVC_VAM_RESTORE_OBJECT_CLOSE>(connection));
    case VAMCMD_GET_PIECES:
      return GetPieces(instance, View<_tagSVC_VAM_GET_PIECES>(connection));
    case VAMCMD_SEND_PIECES:
      return SendPieces(instance, View<_tagSVC_VAM_SEND_PIECES>(connection));
    default:
      TQ::YRaise(VAM_EXC, 3, 0, __LINE__, kSource, "YServiceCommandManager::ManageCommand",
                 VamDriver());
  }
}

void YServiceCommandManager::BackupObjectOpen(TQ::YInstance*,
                                              View<_tagSVC_VAM_BACKUP_OBJECT_OPEN> view) {
  const char* function = "YServiceCommandManager::BackupObjectOpen";
  using Request = _tagSVC_VAM_BACKUP_OBJECT_OPEN;
  try {
    const Packet packet(view.GetConnection(), VAM_BACKUP_OBJECT_OPEN_LENGTH, function);
    const TQ::YString name = packet.Text(offsetof(Request, request.name), VAM_NAME_FIELD);
    const DTB::YEntPath path = packet.Path(offsetof(Request, request.path));
    // Field size 0 lets the options run to the end of the command, so they have to be the last
    // field of the request.
    const TQ::YString options = packet.Text(offsetof(Request, request.xml), 0);
    // Task and guid are taken into locals while the request is still in the packet. The resize
    // below turns the same bytes into the reply.
    const uint64_t task = view->request.taskHandle;
    const TQ::YGuid guid(_tagGuid(view->request.commitId));
    CheckTask(task, view.GetConnection(), function);
    const std::pair<TQ::YGuid, uint64_t> opened =
        VamManager->ObjectBackupOpen(view.GetConnection(), task, path, guid, name, options);
    // Reached only when the open succeeded. The reply carries the guid returned by the manager,
    // which the caller has to use from then on in place of the one it sent.
    Request* reply = view.Resize(VAM_BACKUP_OBJECT_OPEN_REPLY_LENGTH);
    reply->reply.objectHandle = opened.second;
    reply->reply.commitId = opened.first;
  } catch (const TQ::YError& error) {
    TraceFailure("Open object for backup request failed ", error);
    throw;
  }
}

void YServiceCommandManager::BackupObjectClose(TQ::YInstance*,
                                               View<_tagSVC_VAM_BACKUP_OBJECT_CLOSE> view) {
  try {
    // Built only for its length check, as this request has no text or path to read.
    const Packet packet(view.GetConnection(), VAM_BACKUP_OBJECT_CLOSE_LENGTH,
                        "YServiceCommandManager::BackupObjectClose");
    const auto& request = view->request;
    // The connection goes along with the handle, and the manager does the closing. No OpenObject
    // is made, so this handler does not itself pin the object it is about to close.
    VamManager->ObjectBackupClose(view.GetConnection(), request.objectHandle, request.closeCode,
                                  TQ::YGuid(_tagGuid(request.commitId)), request.sequenceId);
  } catch (const TQ::YError& error) {
    TraceFailure("Close object request failed ", error);
    throw;
  }
}

void YServiceCommandManager::BackupCommit(TQ::YInstance*, View<_tagSVC_VAM_BACKUP_COMMIT> view) {
  const char* function = "YServiceCommandManager::BackupCommit";
  try {
    const Packet packet(view.GetConnection(), VAM_BACKUP_COMMIT_LENGTH, function);
    OpenObject object(view.GetConnection(), view->request.objectHandle, function);
    const TQ::YGuid guid(_tagGuid(view->request.commitId));
    object.BackupPieces().Commit(guid, view->request.sequenceId);
    // Success is answered with the bare command header. If Commit throws, this line is skipped and
    // the packet keeps its size.
    view.Resize(sizeof(_tagSYSCMD_HDR));
  } catch (const TQ::YError& error) {
    TraceFailure("Commit command failed", error);
    throw;
  }
}

void YServiceCommandManager::BackupAddFileHash(TQ::YInstance*,
                                               View<_tagSVC_VAM_BACKUP_ADD_FILE_HASH> view) {
  const char* function = "YServiceCommandManager::BackupAddFileHash";
  try {
    // The length covers only the fixed part in front of the records. The records are read from the
    // view by the pieces manager.
    const Packet packet(view.GetConnection(), VAM_BACKUP_ADD_RECORDS_LENGTH, function);
    OpenObject object(view.GetConnection(), view->request.objectHandle, function);
    object.BackupPieces().AddFilesByHash(view);
  } catch (const TQ::YError& error) {
    TraceFailure("Add file hash request failed ", error);
    throw;
  }
}

void YServiceCommandManager::BackupAddFileMetadata(
    TQ::YInstance*, View<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA> view) {
  const char* function = "YServiceCommandManager::BackupAddFileMetadata";
  try {
    const Packet packet(view.GetConnection(), VAM_BACKUP_ADD_RECORDS_LENGTH, function);
    OpenObject object(view.GetConnection(), view->request.objectHandle, function);
    // Differs from the hash command only in the method called, and both use the same fixed length.
    // A restore's object is turned away by BackupPieces before the records are looked at.
    object.BackupPieces().AddFilesByMetadata(view);
  } catch (const TQ::YError& error) {
    TraceFailure("Add file metadata request failed ", error);
    throw;
  }
}

void YServiceCommandManager::BackupAddObjectXml(TQ::YInstance*,
                                                View<_tagSVC_VAM_BACKUP_ADD_OBJECT_XML> view) {
  const char* function = "YServiceCommandManager::BackupAddObjectXml";
  using Request = _tagSVC_VAM_BACKUP_ADD_OBJECT_XML;
  try {
    const Packet packet(view.GetConnection(), VAM_BACKUP_ADD_OBJECT_XML_LENGTH, function);
    // Opened before the text is read, so a bad handle is reported ahead of a text without its NUL.
    OpenObject object(view.GetConnection(), view->request.objectHandle, function);
    const TQ::YString text = packet.Text(offsetof(Request, request.xml), 0);
    object.Context().SetObjectXml(text);
  } catch (const TQ::YError& error) {
    TraceFailure("", error);
    throw;
  }
}

// Stores the document the same way as BackupAddObjectXml, through SetObjectXml, but finds the
// object by task and path. The caller therefore needs no open object handle.
void YServiceCommandManager::BackupSetObjectXml(TQ::YInstance*,
                                                View<_tagSVC_VAM_BACKUP_SET_OBJECT_XML> view) {
  const char* function = "YServiceCommandManager::BackupSetObjectXml";
  using Request = _tagSVC_VAM_BACKUP_SET_OBJECT_XML;
  try {
    const Packet packet(view.GetConnection(), VAM_BACKUP_SET_OBJECT_XML_LENGTH, function);
    const DTB::YEntPath path = packet.Path(offsetof(Request, request.path));
    const TQ::YString text = packet.Text(offsetof(Request, request.xml), 0);
    const uint64_t task = view->request.taskHandle;
    // Comes before the job is looked up, so another session's task handle gets no further than
    // this.
    CheckTask(task, view.GetConnection(), function);
    std::shared_ptr<YJobContext> job = VamManager->GetJobContext(task, nullptr);
    std::shared_ptr<YObject> object = VamManager->FindObject(path, nullptr);
    // The local job and object pointers keep both alive until the document is stored.
    job->GetObjectContext(object)->SetObjectXml(text);
  } catch (const TQ::YError& error) {
    TraceFailure("Setting object document for object request failed ", error);
    throw;
  }
}

// Follows the steps of the backup open, but has no commit guid in either direction. Errors pass
// straight to the caller without a line from TraceFailure.
void YServiceCommandManager::RestoreObjectOpen(TQ::YInstance*,
                                               View<_tagSVC_VAM_RESTORE_OBJECT_OPEN> view) {
  const char* function = "YServiceCommandManager::RestoreObjectOpen";
  using Request = _tagSVC_VAM_RESTORE_OBJECT_OPEN;
  const Packet packet(view.GetConnection(), VAM_RESTORE_OBJECT_OPEN_LENGTH, function);
  const TQ::YString name = packet.Text(offsetof(Request, request.name), VAM_NAME_FIELD);
  const DTB::YEntPath path = packet.Path(offsetof(Request, request.path));
  const TQ::YString options = packet.Text(offsetof(Request, request.xml), 0);
  const uint64_t task = view->request.taskHandle;
  CheckTask(task, view.GetConnection(), function);
  const uint64_t handle =
      VamManager->ObjectRestoreOpen(view.GetConnection(), task, path, name, options);
  // The handle is already in a local here, so resizing the packet over the request loses nothing
  // that is still needed.
  view.Resize(VAM_RESTORE_OBJECT_OPEN_REPLY_LENGTH)->reply.objectHandle = handle;
}

void YServiceCommandManager::RestoreObjectClose(TQ::YInstance*,
                                                View<_tagSVC_VAM_RESTORE_OBJECT_CLOSE> view) {
  const Packet packet(view.GetConnection(), VAM_RESTORE_OBJECT_CLOSE_LENGTH,
                      "YServiceCommandManager::RestoreObjectClose");
  // Read only after the length check above. The manager receives the view itself, not just the
  // connection, and so has the packet at hand.
  const uint64_t handle = view->request.objectHandle;
  VamManager->ObjectRestoreClose(view, handle, view->request.closeCode);
}

void YServiceCommandManager::GetPieces(TQ::YInstance*, View<_tagSVC_VAM_GET_PIECES> view) {
  const char* function = "YServiceCommandManager::GetPieces";
  try {
    const Packet packet(view.GetConnection(), VAM_GET_PIECES_LENGTH, function);
    OpenObject object(view.GetConnection(), view->request.objectHandle, function);
    // Pieces takes whichever manager the context holds, so this command serves backup and restore
    // objects alike, unlike those that go through BackupPieces.
    object.Pieces().GetPieces(view);
  } catch (const TQ::YError& error) {
    TraceFailure("Get pieces command failed ", error);
    throw;
  }
}

void YServiceCommandManager::SendPieces(TQ::YInstance*, View<_tagSVC_VAM_SEND_PIECES> view) {
  const char* function = "YServiceCommandManager::SendPieces";
  try {
    const Packet packet(view.GetConnection(), VAM_SEND_PIECES_LENGTH, function);
    OpenObject object(view.GetConnection(), view->request.objectHandle, function);
    // The object stays held until the manager has finished with the view, so the job's end cannot
    // take the manager away in the middle of a transfer.
    object.Pieces().SendPieces(view);
  } catch (const TQ::YError& error) {
    TraceFailure("Send pieces command failed ", error);
    throw;
  }
}
