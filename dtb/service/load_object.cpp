/*
 * Sets up, runs and tears down the load of one object. DtbClsLoadObjectEx builds a load block,
 * resolves the id, reads the object and dispatches the load operation to the object's class, whose
 * handler receives the block. The default handler walks the children and hands each to the
 * caller's callback. What the block holds afterwards, such as a scan, arrays or the own cursor, is
 * released in one place before the block is freed.
 */
#include "dtb/service/load_object.h"

#include <cstring>
#include <new>

#include "dtb/client/object_id.h"
#include "dtb/service/catalog_lock_release.h"
#include "dtb/service/child_iteration.h"
#include "dtb/service/cursors.h"
#include "dtb/service/well_known_objects.h"
#include "ods/client/scan_calls.h"
#include "sup/core/memory.h"

namespace {

// The object's and everything of the load that outlives the class
// operation goes back here, whatever the operation did.
void Finish(_tagDTBLOADOP* load) {
  SvcReleaseMemory(load->configIds);
  load->configIds = nullptr;
  SvcReleaseBitArray(load->unreferenced);
  load->unreferenced = nullptr;
  if (load->scan) {
    // The guard's scope covers only the scan release, so the catalog lock is let go for that call
    // and held again for the cursor release below.
    CatalogLockReleased released;
    EntOdsReleaseScan(load->serviceConnection, load->scan);
  }
  load->scan = 0;
  if (load->ownCursor) DtbClsReleaseCursor(load->ownCursor);
  load->ownCursor = 0;
}

}  // namespace

uint32_t DtbClsLoadObjectEx(_tagDTBREQUEST* request, uint64_t cursor, uint64_t task,
                            const _tagGuid* objectId, uint32_t options, DTB_LOAD_CALLBACK callback,
                            uint64_t context) {
  // An overlay keeps its own writes: a load must reach the stored catalog.
  _tagDTBREQUEST* chosen = PrvIsOverlayRequest(request) ? PrvServiceRequest() : request;
  // The parentheses zero the block. Finish relies on this, as it may run before the scan, the
  // arrays or the cursor have been set.
  _tagDTBLOADOP* load = new (std::nothrow) _tagDTBLOADOP();
  if (!load) return 14;
  _tagGuid id = *objectId;
  DtbClsNormalizeObjectId(chosen, &id, options);
  uint32_t status = DtbClsGetObject(chosen, &id, 0, &load->object.object);
  // Nothing but the block exists yet, so deleting it is enough; later failures must go through
  // Finish.
  if (status != 0) {
    delete load;
    return status;
  }
  load->options = options;
  load->request = chosen;
  load->serviceConnection = PrvServiceRequest()->connection;
  load->objectId = id;
  load->callback = callback;
  load->context = context;
  load->task = task;
  // Owned by the request's connection, as the object walks' own cursors
  // are: a cursor of another owner is refused to a session's request.
  status = DtbClsAllocateCursor(chosen->connection, &load->ownCursor);
  // The caller's cursor wins when given. The own one is kept in its own field so that Finish
  // releases that one and leaves the caller's alone.
  load->cursor = cursor ? cursor : load->ownCursor;
  EntInvalidateObjectId(&load->scanHost);
  // Each step runs only if those before it succeeded, so the first failure falls through to the
  // cleanup with its status.
  if (status == 0) status = DtbClsGetClass(load->object.object.classId, &load->descriptor);
  if (status == 0) status = SvcAllocateBitArray(&load->unreferenced);
  if (status == 0) status = PrvCallClass(load->descriptor, DTB_OP_LOAD_OBJECT, load);
  Finish(load);
  delete load;
  return status;
}

uint32_t DtbClsLoadObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options) {
  return DtbClsLoadObjectEx(request, 0, 0, objectId, options, nullptr, 0);
}

uint32_t DtbClsLoadObjectUnlockedEx(_tagDTBREQUEST* request, uint64_t cursor, uint64_t task,
                                    const _tagGuid* objectId, uint32_t options,
                                    DTB_LOAD_CALLBACK callback, uint64_t context) {
  PrvLockCatalog();
  uint32_t status = DtbClsLoadObjectEx(request, cursor, task, objectId, options, callback, context);
  uint32_t commit = PrvUnlockCatalog();
  // A failed load outranks a failed commit, which is reported only when the load itself succeeded.
  return status ? status : commit;
}

uint32_t PrvVisitLoadedChildren(_tagDTBLOADOP* load,
                                uint32_t (*visit)(_tagDTBLOADOP* load, _tagDTBOBJECT* child)) {
  // The cursor may be the caller's and in the middle of a walk, so its position is pushed here and
  // popped on each way out of the loop.
  uint32_t status = DtbClsPushPosition(load->request, load->cursor);
  if (status != 0) return status;
  _tagDTBOBJECT_WHOLE child;
  _tagGuid parent = load->objectId;
  status = DtbClsGetFirstChildObject(load->request, load->cursor, &parent, 0, &child.object);
  for (; status == 0;
       status = DtbClsGetNextChildObject(load->request, load->cursor, 0, &child.object))
    if ((status = visit(load, &child.object)) != 0) break;
  DtbClsPopPosition(load->request, load->cursor);
  // 64 marks the end of the children and is turned into success.
  return status == 64 ? 0 : status;
}

uint32_t PrvDefaultLoadObject(void* block) {
  _tagDTBLOADOP* load = static_cast<_tagDTBLOADOP*>(block);
  if (!load->callback) return 0;
  return PrvVisitLoadedChildren(load, [](_tagDTBLOADOP* load, _tagDTBOBJECT* child) -> uint32_t {
    const uint32_t result = load->callback(load->request, child, load->context);
    // 1399 from the callback becomes 0, so the walk goes on to the next child.
    return result == 1399 ? 0 : result;
  });
}

uint32_t PrvNoLoadObject(void*) { return 0; }
