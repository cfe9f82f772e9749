// Installing and starting the agent's own service.
#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/brand.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/osd/osd_service.h"
#include "sup/service/service_functions.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"

namespace {

const uint32_t kPathSize = 4096;
const uint32_t kProgramDirectory = 39;
const uint32_t kServiceProgramMessage = 0x280007;
const uint32_t kServiceDescriptionMessage = 0x28005D;

void Append(char* path, const char* text) {
  const uint32_t used = static_cast<uint32_t>(strlen(path));
  // Passes the room left in the 4096-byte buffer, terminator included: with 4090 bytes used, 6
  // remain.
  if (used < kPathSize) Utf8ncat(path, text, kPathSize - used);
}

// The service program's path: entry 39, "\", its name and ".exe",
// macros expanded.
uint32_t BuildProgramPath(char* path) {
  uint32_t status = SvcGetPathMap(kProgramDirectory, kPathSize, path);
  if (status != SVC_OK) return status;
  const size_t length = strlen(path);
  // Adds the separator only where it is missing: "C:\App" gains one, "C:\App\" does not, and an
  // empty path stays without one.
  if (length && path[length - 1] != '\\') Append(path, "\\");
  Append(path, SvcGetMessagePtr(kServiceProgramMessage));
  Append(path, ".exe");
  // Runs last and in place, so macros in any of the joined parts are expanded, not just those in
  // the directory.
  SvcExpandString(kPathSize, path);
  return SVC_OK;
}

}  // namespace

uint32_t SvcInstallAndStartService() {
  const _tagSYSOEM* brand = nullptr;
  SvcGetOEMData(&brand);
  const char* service = brand->agentName;
  // A running service ends the call here, before any memory is taken.
  if (SvcIsServiceRunning(nullptr, service)) return SVC_OK;
  char* path = nullptr;
  uint32_t status =
      SvcAllocateMemory(kPathSize, 0, "Memory for service name", reinterpret_cast<void**>(&path));
  if (status != SVC_OK) return status;
  // An installed but stopped service is kept as it is and only started; its program path is not
  // rebuilt.
  if (!OsdIsServiceInstalled(nullptr, service)) {
    status = BuildProgramPath(path);
    // The null machine means this computer, for which the profile's installedService entry is not
    // written.
    if (status == SVC_OK)
      status = SvcCreateService(nullptr, service, brand->productName,
                                SvcGetMessagePtr(kServiceDescriptionMessage), path);
    if (status != SVC_OK) {
      SvcReleaseMemory(path);
      return status;
    }
  }
  // The start's own status is not used; the state read afterwards decides. A service still
  // start-pending at that moment is therefore reported as not running.
  SvcStartService(nullptr, service);
  uint32_t state = 0;
  OsdGetServiceStatus(nullptr, service, &state);
  SvcReleaseMemory(path);
  return state == OSD_SERVICE_RUNNING ? uint32_t(SVC_OK) : uint32_t(SVC_SERVICE_NOT_RUNNING);
}
