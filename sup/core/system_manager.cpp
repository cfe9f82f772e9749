// The "System Manager" start-up step: the remaining directories of the path
// map, the node's name and id, and the support library's own instance.
#include <cstring>

#include "dtb/client/object_id.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/machine_info.h"
#include "sup/core/object_id.h"
#include "sup/core/os_version.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/service/instance.h"
#include "sup/text/runtime_number.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_catalogue.h"

namespace {

constexpr uint32_t kPathSize = 4096;

// Entry index from the configuration key, else from its current value,
// else PATHAPPROOT + leaf (when leaf is given).
void SetDirectoryFromProfile(uint64_t profile, uint32_t index, const char* key, const char* leaf) {
  char current[kPathSize];
  SvcGetPathMap(index, sizeof(current), current);
  if (!current[0] && leaf) {
    char root[kPathSize];
    SvcGetPathMap(PATHAPPROOT, sizeof(root), root);
    SvcCopyAndAppendPathEntry(root, leaf, sizeof(current), current);
  }
  char value[kPathSize];
  SvcGetProfileString(profile, "configuration", key, current, sizeof(value), value);
  SvcSetPathMap(index, value);
}

void SetTempDirectory() {
  char temp[kPathSize];
  SvcGetPathMap(PATHTEMP, sizeof(temp), temp);
  if (!temp[0]) {
    char root[kPathSize];
    SvcGetPathMap(PATHAPPROOT, sizeof(root), root);
    if (SvcCopyAndAppendPathEntry(root, "temp", sizeof(temp), temp) == SVC_OK)
      SvcSetPathMap(PATHTEMP, temp);
    SvcGetPathMap(PATHTEMP, sizeof(temp), temp);
  }
  if (temp[0]) SvcCreateDirectory(PATHTEMP, "", 1);
}

void SetNodeIdentity(uint64_t profile) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  char machine[256];
  if (OsdGetLocalMachineName(sizeof(machine), machine) != SVC_OK || !machine[0])
    strcpy(machine, "Computer");
  SvcGetRandomValue(&glb->objectIdCounter);

  char nodeName[sizeof(glb->nodeName)];
  SvcGetProfileString(profile, "configuration", "nodeName", machine, sizeof(nodeName), nodeName);
  Utf8ncpy(glb->nodeName, nodeName, sizeof(glb->nodeName));

  _tagGuid id = {};
  SvcGetProfileGuid(profile, "configuration", "nodeGuid", nullptr, &id);
  if (id.word[0] == 0) {
    SvcNewGuidEx(GUID_CLASS_DEFAULT, 0, &id);
    // Written through a profile of its own, at once: start-up's profile
    // stays open while the modules load, and its image written at its close
    // would undo what they wrote to the file meanwhile (a sealed password).
    uint64_t own = 0;
    if (SvcOpenSystemProfile(&own) == SVC_OK) {
      SvcPutProfileGuid(own, "configuration", "nodeGuid", &id);
      SvcCloseSystemProfile(own);
    }
  }
  glb->nodeId = id;
}

uint32_t StartSupInstance(uint64_t profile) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  uint32_t status =
      SvcAllocateInstance(0, SVC_INSTANCE_TYPE_SUP, "sup", glb->nodeName, &glb->supInstance);
  if (status != SVC_OK) return status;
  status = SvcStartInstance(glb->supInstance, profile);
  if (status != SVC_OK) return status;
  _tagSYSINS* record = nullptr;
  status = SvcGetPointer(HANDLE_TYPE_INSTANCE, glb->supInstance, &record);
  if (status != SVC_OK) return status;
  EntPutObjectId(&glb->nodeId, &record->registration[SVC_REG_NODE_ID]);
  record->registration[SVC_REG_BUILD] = SvcGetBuildVersion(nullptr);
  record->registration[SVC_REG_OS_VERSION] = SvcGetOSVersion();
  return SvcPutPointer(HANDLE_TYPE_INSTANCE, glb->supInstance, &record);
}

}  // namespace

uint32_t PrvInitSystemManager(uint64_t profile) {
  // Steps before the instance do not decide the result.
  SetTempDirectory();
  SetDirectoryFromProfile(profile, PATHDATABASE, "databasePath", "database");
  SetDirectoryFromProfile(profile, PATHLOG, "logPath", nullptr);
  SvcLoadMessage(40, "xxxsup");
  SvcLoadMessage(41, "xxxerr");
  SetNodeIdentity(profile);

  uint32_t status = StartSupInstance(profile);
  if (status != SVC_OK) PrvDeinitSystemManager();
  return status;
}

uint32_t PrvDeinitSystemManager() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  if (glb->supInstance) SvcStopAndReleaseInstance(glb->supInstance);
  glb->supInstance = 0;
  SvcUnloadMessage(41);
  SvcUnloadMessage(40);
  return SVC_OK;
}
