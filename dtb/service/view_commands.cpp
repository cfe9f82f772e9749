// Commands 2 (allocate or release a view) and 11 (update an object).
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/update_object.h"

// Serves two client commands by unpacking the packet, running the catalog work and writing the
// reply into the same packet. Because of that reuse, the request is copied out before the reply is
// written. An allocation takes the catalog lock itself, while a release and an update go through
// PrvRunRequest. An unknown sub-request gets status 3 and handle 0.
uint32_t PrvViewCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_VIEW))) return 36;
  const _tagDTBCMD_VIEW request = *reinterpret_cast<_tagDTBCMD_VIEW*>(packet);
  uint64_t handle = 0;
  uint32_t status = 3;
  if (request.subRequest == DTB_VIEW_ALLOCATE) {
    PrvLockCatalog();
    status = DtbClsAllocateView(connection, request.viewType, &handle);
    PrvUnlockCatalog();
  } else if (request.subRequest == DTB_VIEW_RELEASE) {
    // Through a request, so that only a connection that may use the view
    // releases it.
    status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* pinned) {
      // The pin has to go first: DtbClsReleaseView waits until nobody holds the view and would
      // wait on this one without end.
      DtbClsPutRequest(pinned);
      return DtbClsReleaseView(request.view);
    });
  }
  reinterpret_cast<_tagDTBRPL_HANDLE*>(packet)->handle = handle;
  PrvSetReplyLength(packet, sizeof(uint64_t));
  return status;
}

uint32_t PrvUpdateObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet) {
  const _tagDTBCMD_OBJECT_TEXT* request = reinterpret_cast<_tagDTBCMD_OBJECT_TEXT*>(packet);
  _tagDTBOBJECT_WHOLE object;
  if (!PrvObjectFromRequest(packet, length, offsetof(_tagDTBCMD_OBJECT_TEXT, trailing), &object))
    return 36;
  const uint64_t view = request->view;
  const _tagGuid id = request->objectId;
  const uint32_t options = request->options;
  if (uint32_t status = DtbClsCheckValidOptions(options)) return status;
  uint32_t status = PrvRunRequest(connection, view, [&](_tagDTBREQUEST* r) {
    // DTB_CLIENT is added whatever the client sent, so the default update keeps the stored class,
    // flags and link target.
    return DtbClsUpdateObject(r, &id, options | DTB_CLIENT, &object.object);
  });
  PrvSetReplyLength(packet, 0);
  return status;
}
