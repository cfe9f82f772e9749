/*
 * Opens a context through which the service uses its own catalog as a client would, and takes it
 * apart again. Allocation is a chain in which a step runs only while the status is still 0,
 * handing on the context, the connection and the two views. A failure falls through to the point
 * where the pinned records are put back, then DtbClsReleaseContext gets whatever handles exist.
 * State bits in the context and view records tell that release which parts were reached.
 */
#include "dtb/service/service_context.h"

#include "dtb/client/view.h"
#include "dtb/service/login.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_manager.h"

namespace {

DTB_VIEW_ALLOCATOR g_allocator = nullptr;

enum : uint32_t { kCatalogView = 7 };

}  // namespace

void PrvSetContextViewAllocator(DTB_VIEW_ALLOCATOR allocator) { g_allocator = allocator; }

uint32_t DtbClsAllocateContext(const _tagGuid* userId, uint64_t* context, uint64_t* view,
                               _tagDTBREQUEST* request) {
  *context = 0;
  *view = 0;
  uint64_t ctx = 0, clientView = 0;
  _tagENTCTX* ctxRecord = nullptr;
  _tagENTVIEW* viewRecord = nullptr;
  uint32_t status = EntAllocateContext(&ctx);
  if (status == 0) status = SvcGetPointer(DTB_HANDLE_CONTEXT, ctx, &ctxRecord);
  uint64_t connection = 0;
  if (status == 0 && (status = SvcAllocateLocalInstanceConnection(&connection)) == 0) {
    // Recorded before the login, so that a failed login still has the connection logged out by the
    // release.
    ctxRecord->connection = connection;
    ctxRecord->state |= DTB_CTX_CONNECTED;
  }
  if (status == 0) {
    const _tagGuid& id = userId ? *userId : PrvRootObjectId();
    if ((status = PrvLoginObjectId(connection, 0, &id, nullptr, 0)) == 0)
      ctxRecord->state |= DTB_CTX_LOGGED_IN;
  }
  if (status == 0 && (status = EntAllocateView(ctx, nullptr, kCatalogView, &clientView)) == 0)
    status = SvcGetPointer(DTB_HANDLE_VIEW, clientView, &viewRecord);
  uint64_t serverView = 0;
  if (status == 0) {
    status =
        (g_allocator ? g_allocator : DtbClsAllocateView)(connection, kCatalogView, &serverView);
    if (status == 0) {
      // Set only once the server view exists; the release goes by this bit.
      viewRecord->state |= DTB_VIEW_HAS_SERVER_VIEW;
      viewRecord->serverView = serverView;
    }
  }
  if (status == 0 && request) status = DtbClsGetRequest(connection, serverView, request);
  // Both pins go back before the failure path, because DtbClsReleaseContext pins the same handles
  // for itself.
  if (viewRecord) SvcPutPointer(DTB_HANDLE_VIEW, clientView, &viewRecord);
  if (ctxRecord) SvcPutPointer(DTB_HANDLE_CONTEXT, ctx, &ctxRecord);
  if (status != 0) {
    // Getting the request is the last step, so on failure there is none to put back.
    if (ctx) DtbClsReleaseContext(ctx, clientView, nullptr);
    return status;
  }
  *context = ctx;
  *view = clientView;
  return 0;
}

uint32_t DtbClsReleaseContext(uint64_t context, uint64_t view, _tagDTBREQUEST* request) {
  if (view) {
    // The request goes back before the server view it was made for is released.
    if (request) DtbClsPutRequest(request);
    _tagENTVIEW* record = nullptr;
    uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, view, &record);
    if (status != 0) return status;
    if (record->state & DTB_VIEW_HAS_SERVER_VIEW) DtbClsReleaseView(record->serverView);
    record->state &= ~DTB_VIEW_HAS_SERVER_VIEW;
    record->serverView = 0;
    SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  }
  if (context) {
    _tagENTCTX* record = nullptr;
    uint32_t status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record);
    if (status != 0) return status;
    if (record->state & DTB_CTX_CONNECTED) DtbClsLogout(record->connection);
    // Logged out here already: the client sends no logout of its own.
    record->state &= ~DTB_CTX_LOGGED_IN;
    SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
    EntReleaseContext(context);
  }
  return 0;
}
