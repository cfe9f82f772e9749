/*
 * Manages server views in the handle table, from allocation through pinning to release, along with
 * the handle of the global view. A view is made ready once it is complete, and is made not ready
 * before its cursor, hives and lists are torn down. The owner stored in the record is checked at
 * each pin by handle, not at release. A release may give up the catalog lock while it waits, so
 * callers must not rely on catalog state read before it.
 */
#include "dtb/service/views.h"

#include <cstring>

#include "dtb/client/view.h"
#include "dtb/service/cursors.h"
#include "dtb/service/hives.h"
#include "dtb/service/requests.h"
#include "dtb/service/service_state.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/memory.h"
#include "sup/net/connection_manager.h"
#include "sup/net/connection_record.h"
#include "sup/thread/thread.h"

namespace {

// Only the handle is kept, so each use pins the view through the handle table.
uint64_t g_globalView = 0;

}  // namespace

bool PrvIsInProcessConnection(uint64_t connection) {
  if (connection == 0) return true;
  uint32_t flags = 0;
  // A connection whose flags cannot be read counts as not in process and gets no special access.
  return SvcGetConnectionFlags(connection, &flags) == 0 && (flags & SYS_CON_LOCAL_INSTANCE);
}

uint64_t PrvGlobalViewHandle() { return g_globalView; }
void PrvSetGlobalViewHandle(uint64_t view) { g_globalView = view; }

uint32_t DtbClsAllocateView(uint64_t connection, uint32_t viewType, uint64_t* view) {
  *view = 0;
  uint64_t handle = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(DTB_VIEW_HANDLE_TYPE, sizeof(_tagDTBVIEW), "Dtb: View", &handle, &data);
  if (status != 0) return status;
  _tagDTBVIEW* record = static_cast<_tagDTBVIEW*>(data);
  record->handle = handle;
  record->connection = connection;
  record->nextOverlayId = DTB_OVERLAY_FIRST_ID;
  EntSetDefaultFilter(viewType, &record->filter);
  // The lists are not set up yet, so a failure here has only the resource to give back.
  if ((status = DtbClsAllocateCursor(connection, &record->cursor)) != 0) {
    SvcReleaseResource(DTB_VIEW_HANDLE_TYPE, handle);
    return status;
  }
  SvcInitializeList(SVC_LIST_UNLOCKED, &record->selections);
  SvcInitializeList(SVC_LIST_UNLOCKED, &record->ancestors);
  SvcInitializeList(SVC_LIST_UNLOCKED, &record->overlay);
  // A view of the service itself (connection 0) has no connection to be tied to.
  if (connection)
    status = SvcSetOwner(DTB_VIEW_HANDLE_TYPE, handle, HANDLE_TYPE_CONNECTION, connection);
  // Ready comes last, when cursor, lists and owner are in place.
  if (status == 0) status = SvcSetResourceReady(DTB_VIEW_HANDLE_TYPE, handle);
  if (status != 0) {
    DtbClsReleaseCursor(record->cursor);
    SvcReleaseResource(DTB_VIEW_HANDLE_TYPE, handle);
    return status;
  }
  *view = handle;
  return 0;
}

uint32_t DtbClsReleaseView(uint64_t view) {
  // Handle 0 names the global view, which lives with the service.
  if (view == 0) return 36;
  _tagDTBREQUEST request;
  // Connection 0 passes the owner check for any view, so callers acting for a client must check
  // access first. The pin is put back at once, or the wait below would never end.
  uint32_t status = DtbClsGetRequest(0, view, &request);
  if (status != 0) return status;
  DtbClsPutRequest(&request);
  void* data = nullptr;
  if ((status = DtbClsSetResourceNotReadyWithDispatch(DTB_VIEW_HANDLE_TYPE, view, &data)) != 0)
    return status;
  _tagDTBVIEW* record = static_cast<_tagDTBVIEW*>(data);
  DtbClsReleaseCursor(record->cursor);
  // An opened object's hives go with its view.
  if (record->selectionHive) DtbClsCloseHive(&request, record->selectionHive);
  if (record->recordHive) DtbClsCloseRecordHive(&request, record->recordHive);
  SvcReleaseList(&record->selections);
  SvcReleaseList(&record->ancestors);
  SvcReleaseList(&record->overlay);
  if (record->filterWork) SvcReleaseMemory(record->filterWork);
  // The record lives in the resource's memory, so this must follow the last use of it.
  return SvcReleaseResource(DTB_VIEW_HANDLE_TYPE, view);
}

uint32_t DtbClsGetView(uint64_t connection, uint64_t view, _tagDTBVIEW** record) {
  *record = nullptr;
  // Any peer could name any view: only its owner and in-process callers
  // may use one, the global view only the latter.
  if (view == 0) {
    if (!PrvIsInProcessConnection(connection)) return DTB_STATUS_UNKNOWN_VIEW;
    return DtbClsGetGlobalView(record);
  }
  _tagDTBVIEW* pinned = nullptr;
  uint32_t status = SvcGetPointer(DTB_VIEW_HANDLE_TYPE, view, &pinned);
  if (status != 0) return status;
  // The owner is in the record, which can be read only while pinned. A refusal therefore has to
  // give the pin back, and the caller's pointer stays null.
  if (pinned->connection != connection && !PrvIsInProcessConnection(connection)) {
    SvcPutPointer(DTB_VIEW_HANDLE_TYPE, view, &pinned);
    return DTB_STATUS_UNKNOWN_VIEW;
  }
  *record = pinned;
  return 0;
}

uint32_t DtbClsPutView(uint64_t, uint64_t view, _tagDTBVIEW** record) {
  // Needs the same view value as the get: 0 stands for the global view's pin.
  if (view == 0) return DtbClsPutGlobalView(record);
  return SvcPutPointer(DTB_VIEW_HANDLE_TYPE, view, record);
}

uint32_t DtbClsGetGlobalView(_tagDTBVIEW** record) {
  *record = nullptr;
  if (g_globalView == 0) return DTB_STATUS_UNKNOWN_VIEW;
  return SvcGetPointer(DTB_VIEW_HANDLE_TYPE, g_globalView, record);
}

uint32_t DtbClsPutGlobalView(_tagDTBVIEW** record) {
  // Uses the handle held now, so the global handle must stay the same between a get and its put.
  return SvcPutPointer(DTB_VIEW_HANDLE_TYPE, g_globalView, record);
}

uint32_t DtbClsSetResourceNotReadyWithDispatch(uint32_t type, uint64_t handle, void** data) {
  DtbServiceState& state = DtbState();
  for (;;) {
    uint32_t status = SvcSetResourceNotReadyEx(type, handle, data);
    // Success and every failure but "in use" end the loop. There is no limit on the number of
    // retries.
    if (status != SVC_HANDLE_IN_USE) return status;
    // The holder needs the catalog lock to finish: give up every level.
    uint32_t depth = state.lockDepth;
    // The lock nests, and one unlock would not free it. At depth 2 it is unlocked twice, the
    // holder gets 250 ms, and two locks restore the caller's depth.
    for (uint32_t i = 0; i < depth; ++i) PrvUnlockCatalog();
    SvcDelay(DTB_RELEASE_WAIT_MS);
    for (uint32_t i = 0; i < depth; ++i) PrvLockCatalog();
  }
}

// 0xFFFF passes, 0x10000 is refused.
uint32_t DtbClsCheckValidOptions(uint32_t options) { return (options & 0xFFFF0000) ? 36 : 0; }

uint32_t PrvViewMaintenance() { return 0; }
