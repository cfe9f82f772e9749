/*
 * Creates, connects and frees client views, and brings the server view behind each one up to date
 * only when a call needs it. Allocation is local: it pins the context, fills in a default filter
 * and links the record into the context's list. PrvEntPrepareView later uses the view's state bits
 * to decide what is still to be done: connect, allocate the server view, then fetch or push the
 * filter. A connected view starts with the server view bit already set. Release runs the other way
 * and ends by giving back the context pin and the record.
 */
#include "dtb/client/view.h"

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/view_frame.h"
#include "sup/core/list.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

uint32_t PrvEntEnsureServerView(_tagENTVIEW* view) {
  // The context is connected on every call, even when the server view exists, so a login or
  // connection failure is reported before anything is sent for the view.
  uint32_t status = PrvEntConnectContext(view->contextRecord);
  if (status != 0 || (view->state & DTB_VIEW_HAS_SERVER_VIEW)) return status;
  DtbCommand command(view->contextRecord->connection);
  status = command.Allocate(DTBCMD_VIEW, sizeof(_tagDTBCMD_VIEW));
  if (status != 0) return status;
  auto* request = command.As<_tagDTBCMD_VIEW>();
  request->subRequest = DTB_VIEW_ALLOCATE;
  request->view = 0;
  request->viewType = view->filter.viewType;
  status = command.Submit();
  if (status != 0) return status;
  // The handle is stored before the bit is set, and both only after a successful reply. After a
  // failure the bit stays clear and the next call tries again.
  view->serverView = command.As<_tagDTBRPL_HANDLE>()->handle;
  view->state |= DTB_VIEW_HAS_SERVER_VIEW;
  return 0;
}

uint32_t PrvEntReleaseServerView(_tagENTVIEW* view) {
  if (!(view->state & DTB_VIEW_HAS_SERVER_VIEW)) return 0;
  DtbCommand command(view->contextRecord->connection);
  // Failures to build or send the command are passed over: the local state is cleared and 0
  // returned either way, so a lost connection cannot keep a view from being freed.
  if (command.Allocate(DTBCMD_VIEW, sizeof(_tagDTBCMD_VIEW)) == 0) {
    auto* request = command.As<_tagDTBCMD_VIEW>();
    request->subRequest = DTB_VIEW_RELEASE;
    request->view = view->serverView;
    request->viewType = 0;
    command.Submit();
  }
  // DTB_VIEW_FILTER_FETCHED is kept on purpose of the next preparation: with only FILTER_HELD
  // cleared, a new server view gets the cached filter pushed to it and the cache is not
  // overwritten by a fetch.
  view->state &= ~(DTB_VIEW_HAS_SERVER_VIEW | DTB_VIEW_FILTER_HELD);
  view->serverView = 0;
  return 0;
}

// A new view goes from state 0 to 0x1 with its server view and to 0x7 with the fetch, and the push
// is skipped. A view whose server view was released has 0x2 and goes to 0x3, then by the push to
// 0x7.
uint32_t PrvEntPrepareView(_tagENTVIEW* view) {
  uint32_t status = PrvEntEnsureServerView(view);
  if (status != 0) return status;
  if (!(view->state & DTB_VIEW_FILTER_FETCHED)) {
    status = PrvEntFetchViewFilter(view);
    if (status != 0) return status;
    view->state |= DTB_VIEW_FILTER_FETCHED | DTB_VIEW_FILTER_HELD;
  }
  if (!(view->state & DTB_VIEW_FILTER_HELD)) {
    status = PrvEntPushViewFilter(view);
    if (status != 0) return status;
    view->state |= DTB_VIEW_FILTER_HELD;
  }
  return 0;
}

uint32_t EntAllocateView(uint64_t context, const _tagGuid* objectId, uint32_t viewType,
                         uint64_t* view) {
  if (!view) return SVC_BAD_ARGUMENT;
  *view = 0;
  uint64_t handle = 0;
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcAllocateResource(DTB_HANDLE_VIEW, sizeof(_tagENTVIEW), "Dtb: Client View",
                                        &handle, reinterpret_cast<void**>(&record));
  if (status != 0) return status;
  // This pin is not given back here. It holds the context record until EntReleaseView, so
  // contextRecord can be used without another lookup.
  status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record->contextRecord);
  if (status != 0) {
    SvcReleaseResource(DTB_HANDLE_VIEW, handle);
    return status;
  }
  _tagENTCTX* owner = record->contextRecord;
  SvcLockResource(owner->lock);
  record->context = context;
  record->self = handle;
  if (objectId)
    record->objectId = *objectId;
  else
    EntInvalidateObjectId(&record->objectId);
  EntSetDefaultFilter(viewType, &record->filter);
  SvcAddItemToEndOfList(&owner->views, &record->link);
  SvcUnlockResource(owner->lock);
  // Marked ready only once the record is filled and linked, so the handle does not go into use
  // half built.
  SvcSetResourceReady(DTB_HANDLE_VIEW, handle);
  *view = handle;
  return 0;
}

uint32_t EntConnectView(uint64_t context, uint64_t serverView, uint32_t openedObject,
                        const _tagGuid* objectId, uint64_t* view) {
  if (!view) return SVC_BAD_ARGUMENT;
  uint64_t handle = 0;
  uint32_t status = EntAllocateView(context, nullptr, DTB_VIEW_CONNECTED, &handle);
  if (status != 0) return status;
  _tagENTVIEW* record = nullptr;
  status = SvcGetPointer(DTB_HANDLE_VIEW, handle, &record);
  if (status == 0) {
    // Set before any other call on the view, so that preparation uses the given server view and
    // does not allocate another.
    record->state = DTB_VIEW_HAS_SERVER_VIEW;
    record->openedObject = openedObject;
    if (openedObject && objectId) record->openedObjectId = *objectId;
    record->serverView = serverView;
    EntInvalidateObjectId(&record->objectId);
    status = PrvEntFetchViewFilter(record);
    // The pin is given back on both paths, before the failure path below releases the view.
    SvcPutPointer(DTB_HANDLE_VIEW, handle, &record);
  }
  if (status != 0) {
    EntReleaseView(handle);
    return status;
  }
  *view = handle;
  return 0;
}

uint32_t EntReleaseView(uint64_t view) {
  _tagENTVIEW* record = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(DTB_HANDLE_VIEW, view, reinterpret_cast<void**>(&record));
  if (status != 0) return status;
  _tagENTCTX* owner = record->contextRecord;
  // The order matters. The server view goes first, as its command needs the context's connection;
  // the unlinking needs the same lock. The lock is dropped before the context pin, which keeps the
  // lock's owner alive, and the record is freed last because the pin is read from it.
  SvcLockResource(owner->lock);
  PrvEntReleaseServerView(record);
  SvcRemoveItemFromList(&owner->views, &record->link);
  SvcUnlockResource(owner->lock);
  SvcPutPointer(DTB_HANDLE_CONTEXT, record->context, &record->contextRecord);
  SvcReleaseResource(DTB_HANDLE_VIEW, view);
  return 0;
}

uint32_t EntDisconnectView(uint64_t view) {
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, view, &record);
  if (status != 0) return status;
  // With no state bits left, PrvEntReleaseServerView returns before sending anything, and the
  // server view lives on.
  record->state = 0;
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  return EntReleaseView(view);
}

uint32_t EntGetViewType(uint64_t view, uint32_t* viewType) {
  if (!viewType) return SVC_BAD_ARGUMENT;
  _tagENTVIEW* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, view, &record);
  if (status != 0) return status;
  *viewType = record->filter.viewType;
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  return 0;
}

uint32_t EntGetViewTicket(uint64_t view, _tagDTBTKT* ticket) {
  if (!ticket) return SVC_BAD_ARGUMENT;
  // The lambda ignores the command it is handed, because the ticket helper takes the connection
  // itself.
  return PrvEntViewCall(view, [ticket](_tagENTVIEW* record, DtbCommand&) {
    return PrvEntGetTicketCommand(record->contextRecord->connection, ticket);
  });
}
