#include "dtb/service/startup_least.h"

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/requests.h"
#include "dtb/service/service_state.h"
#include "sup/core/handle_table.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kRootClass = 384, kRootName = 0x1E0013 };

_tagGuid g_root = {};

}  // namespace

const _tagGuid& PrvRootObjectId() { return g_root; }

uint32_t PrvInitViews(uint64_t) {
  uint64_t view = 0;
  uint32_t status = DtbClsAllocateView(0, 7, &view);
  if (status == 0) PrvSetGlobalViewHandle(view);
  return status;
}

uint32_t PrvDeinitViews() {
  PrvLockCatalog();
  uint64_t global = PrvGlobalViewHandle();
  PrvSetGlobalViewHandle(0);
  if (global) DtbClsReleaseView(global);
  PrvUnlockCatalog();
  for (uint64_t view = 0; SvcGetNextResource(DTB_VIEW_HANDLE_TYPE, &view) == 0 && view != 0;) {
    _tagSYSHINFO info = {};
    SvcGetResourceInfo(DTB_VIEW_HANDLE_TYPE, view, &info);
    Msg(RESOURCE, "Dtb: View %s not released", info.description);
    PrvLockCatalog();
    DtbClsReleaseView(view);
    PrvUnlockCatalog();
  }
  g_root = {};
  return 0;
}

uint32_t PrvSetupObjects(void*) {
  _tagDTBREQUEST request;
  uint32_t status = DtbClsGetRequest(0, 0, &request);
  if (status != 0) return status;
  PrvLockCatalog();
  _tagGuid invalid = {}, root = {};
  const char* name = SvcGetMessagePtr(kRootName);
  status = DtbClsAddSimpleObject(&request, &invalid, 0, kRootClass, 0, name ? name : "root", &root);
  if (status == 0 || status == 62) {
    Msg(DTB_TRACE,
        status == 0 ? "Dtb: Creating media server objects" : "Dtb: Loading media server objects");
    g_root = root;
    status = 0;
  }
  uint32_t commit = PrvUnlockCatalog();
  DtbClsPutRequest(&request);
  return status ? status : commit;
}

uint32_t PrvRegInitialize() { return 0; }
uint32_t PrvRegDeinitialize() { return 0; }
uint32_t PrvInitConnectionManager(uint64_t) { return 0; }
uint32_t PrvDeinitConnectionManager() { return 0; }

uint32_t DtbClsNormalizeObjectId(_tagDTBREQUEST*, _tagGuid* objectId, uint32_t) {
  if (objectId->word[0] == DTB_OBJECT_ID_KIND && objectId->word[3] == DTB_FIXED_ROOT &&
      g_root.word[0] != 0)
    *objectId = g_root;
  return 0;
}
