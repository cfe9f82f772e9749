// The node's name, GUID and catalog object id; free space; the UI setting.
#include <cstring>

#include "dtb/client/object_id.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/net/connection_manager.h"
#include "sup/osd/osd_disk_space.h"
#include "sup/service/instance.h"
#include "sup/service/node_identity_service.h"
#include "sup/service/registration.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"

namespace {

const uint32_t kPathSize = 4096;
const uint32_t kRemoteNameSize = 256;
const uint32_t kSessionSecondary = 1;

// Registration keeps the host object's id in the "sup" instance; a
// secondary process keeps what the agent answered there.
_tagGuid* StoredId(_tagSYSINS* instance) { return &instance->catalogObjectId; }

// A client of the local agent asks the agent once and keeps its answer.
uint32_t AskAgent(_tagSYSINS* instance) {
  if (StoredId(instance)->word[0] != 0) return SVC_OK;
  uint64_t connection = 0;
  uint32_t status = SvcAllocateConnectionByString("localhost", "Sup: Get Node Id", 0, &connection);
  if (status != SVC_OK) return status;
  char name[kRemoteNameSize];
  _tagGuid id = {};
  status = SvcGetRemoteNodeObjectId(connection, &id, sizeof(name), name);
  if (status == SVC_OK) {
    *StoredId(instance) = id;
    Utf8ncpy(instance->name, name, sizeof(instance->name));
  }
  SvcReleaseConnection(connection);
  return status;
}

// State 3 also follows a failed registration's first idle tick: only a
// valid stored id counts as this node's.
uint32_t CheckRegistered(uint32_t wait, _tagSYSINS* instance) {
  for (;;) {
    uint32_t state = SVC_REGISTRATION_NONE;
    SvcGetRegistrationStatus(&state, 0, nullptr);
    if (state == SVC_REGISTRATION_IN_PROGRESS && wait) {
      SvcDelay(1000);
      continue;
    }
    return EntCheckObjectId(StoredId(instance)) == 0 ? uint32_t(SVC_OK) : uint32_t(SVC_NO_NODE_ID);
  }
}

}  // namespace

uint32_t SvcGetNodeObjectIdEx(uint32_t wait, _tagGuid* id) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  const uint64_t handle = glb->supInstance;
  _tagSYSINS* instance = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &instance);
  if (status != SVC_OK) return status;
  if (glb->sessionMode == kSessionSecondary)
    status = AskAgent(instance);
  else
    status = CheckRegistered(wait, instance);
  if (status == SVC_OK && id) memcpy(id, StoredId(instance), sizeof(*id));
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &instance);
  return status;
}

uint32_t SvcGetNodeObjectId(_tagGuid* id) { return SvcGetNodeObjectIdEx(1, id); }

uint32_t SvcGetNodeName(uint32_t size, char* output) {
  if (output && size) Utf8ncpy(output, SvcGetGlobalDataEx()->nodeName, size);
  return SVC_OK;
}

uint32_t SvcGetNodeGuid(_tagGuid* id) {
  if (!id) return SVC_BAD_ARGUMENT;
  *id = SvcGetGlobalDataEx()->nodeId;
  return SVC_OK;
}

uint32_t SvcGetDiskFreeSpace(uint32_t index, const char* path, uint32_t* mebibytes) {
  if (!mebibytes) return SVC_BAD_ARGUMENT;
  char resolved[kPathSize];
  uint32_t status = SvcGetPathName(index, path, sizeof(resolved), resolved);
  if (status != SVC_OK) return status;
  return OsdGetDiskFreeSpace(resolved, mebibytes);
}

uint32_t SvcIsAllowUiAsPrimary(uint64_t profile) {
  uint64_t handle = profile;
  if (handle == 0 && SvcOpenSystemProfile(&handle) != SVC_OK) handle = 0;
  int32_t allowed = 0;
  SvcGetProfileYesNo(handle, "configuration", "allowUiAsPrimary", 0, &allowed);
  if (profile == 0 && handle != 0) SvcCloseSystemProfile(handle);
  return allowed ? 1 : 0;
}
