/*
 * Gives view and job objects a server view of their own while they are open. Opening allocates a
 * view on the caller's connection, fills it from the object's hives and returns its handle in
 * variant 0, where a later close or save of a view object expects it. Between those calls the
 * view's record carries the state: object id, hives, filter and lists. Close does not save, so
 * changes last only if a save came before it.
 */
#include "dtb/service/view_object_controls.h"

#include "dtb/client/view.h"
#include "dtb/service/hives.h"
#include "dtb/service/object_control.h"
#include "dtb/service/put_property.h"
#include "dtb/service/redirection.h"
#include "dtb/service/requests.h"
#include "dtb/service/selections.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"

namespace {

enum : uint32_t {
  kSelectionHiveMode = FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS,
  kViewTypeKind = VARIANT_ULONG,
};

// The view a close or save names: variant 0's handle, else the request's.
uint64_t NamedView(const _tagDTBCONTROLOP* op) {
  return op->variants[0].type == VARIANT_QWORD ? VariantQword(op->variants[0]) : op->request->view;
}

// Overlay jobs replay their redirection list before the selection list is
// read, since selected objects may be ones the replay adds again.
uint32_t LoadRedirections(_tagDTBREQUEST* request, const _tagGuid& objectId) {
  uint32_t status = DtbClsOpenRecordHive(request, &objectId, DTB_RECORD_HIVE, kSelectionHiveMode,
                                         DTB_RECORD_HIVE_CACHE_KIB, DTB_REDIRECT_RECORD,
                                         &request->record->recordHive);
  // The redirection list is loaded only after the open has stored the hive's handle in the view's
  // record.
  return status ? status : DtbClsLoadRedirectionList(request);
}

uint32_t Open(_tagDTBCONTROLOP* op, bool redirected) {
  // A variant 0 of any other type is not an error: it selects view type 0.
  const uint32_t viewType = op->variants[0].type == kViewTypeKind ? op->variants[0].value.u32 : 0;
  const uint64_t connection = op->request->connection;
  uint64_t view = 0;
  uint32_t status = DtbClsAllocateView(connection, viewType, &view);
  if (status != 0) return status;
  _tagDTBREQUEST request;
  // The new view needs a request of its own, since the command's request pins a different view and
  // the loads below work on the pinned record.
  if ((status = DtbClsGetRequest(connection, view, &request)) == 0) {
    // Save later reads this id to know which object the filter belongs to.
    request.record->objectId = op->objectId;
    status = DtbClsOpenHive(&request, &op->objectId, DTB_SELECTION_HIVE, kSelectionHiveMode,
                            &request.record->selectionHive);
    if (status == 0 && redirected) status = LoadRedirections(&request, op->objectId);
    if (status == 0) status = DtbClsLoadSelectionList(&request);
    DtbClsPutRequest(&request);
  }
  if (status != 0) {
    // Releasing the view also closes the hives already noted in its record, so a failure at any
    // step needs no other cleanup. The pin was dropped above, as the release waits for pins.
    DtbClsReleaseView(view);
    return status;
  }
  // Variant 0 turns from view type into handle only on success. After a failure it still holds
  // what it held before.
  SetVariantQword(&op->variants[0], view);
  return 0;
}

uint32_t Close(_tagDTBCONTROLOP* op) {
  const uint64_t view = NamedView(op);
  // The command's own pin would keep its view busy forever.
  if (view == op->request->view) return 36;
  _tagDTBREQUEST pinned;
  // This pin serves as the ownership check. DtbClsReleaseView itself pins for connection 0, which
  // may use every view, so another connection's handle has to be stopped here.
  uint32_t status = DtbClsGetRequest(op->request->connection, view, &pinned);
  if (status != 0) return status;
  DtbClsPutRequest(&pinned);
  return DtbClsReleaseView(view);
}

uint32_t Save(_tagDTBCONTROLOP* op) {
  const uint64_t view = NamedView(op);
  // Handle 0 would pin the global view, which belongs to no opened object.
  if (view == 0) return 36;
  _tagDTBREQUEST request;
  uint32_t status = DtbClsGetRequest(op->request->connection, view, &request);
  if (status != 0) return status;
  _tagDTBVIEW* record = request.record;
  // The first failure skips the remaining parts, but the pin is dropped either way.
  status = DtbClsPutProperty(&request, &record->objectId, DTB_FILTER_PROPERTY,
                             sizeof(record->filter), 0, &record->filter);
  if (status == 0) status = DtbClsSaveRedirectionList(&request);
  if (status == 0) status = DtbClsSaveSelectionList(&request);
  DtbClsPutRequest(&request);
  return status;
}

}  // namespace

uint32_t PrvViewObjectControl(void* block) {
  auto* op = static_cast<_tagDTBCONTROLOP*>(block);
  switch (op->code) {
    case DTB_CONTROL_OPEN:
      return Open(op, false);
    case DTB_CONTROL_CLOSE:
      return Close(op);
    case DTB_CONTROL_SAVE:
      return Save(op);
    default:
      return PrvCallBaseClass(DTB_CLASS_VIEW_OBJECT, DTB_OP_CONTROL_OBJECT, block);
  }
}

uint32_t PrvJobObjectControl(void* block) {
  auto* op = static_cast<_tagDTBCONTROLOP*>(block);
  if (op->code != DTB_CONTROL_OPEN)
    return PrvCallBaseClass(DTB_CLASS_JOB_OBJECT, DTB_OP_CONTROL_OBJECT, block);
  const uint32_t classId = op->primary->classId;
  const bool overlay = classId == DTB_CLASS_OVERLAY_JOB;
  // Whatever type the caller passed is replaced, because a job's class decides: 833 gets an
  // overlay view and its redirections, 834 an opened-object view with redirections, other classes
  // an opened-object view without them.
  op->variants[0] = {};
  op->variants[0].type = kViewTypeKind;
  op->variants[0].value.u32 = overlay ? DTB_VIEW_OVERLAY : DTB_VIEW_OPENED_OBJECT;
  return Open(op, overlay || classId == DTB_CLASS_REDIRECTED_JOB);
}
