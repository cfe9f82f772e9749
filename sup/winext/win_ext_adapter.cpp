/*
 * Fetches the adapter list into one tracked block through the Windows function pointer, which may
 * be absent. The first call either fits or reports the size needed, and only the second call's
 * result decides; the block passes to the caller on success and is released on failure.
 */
#include "sup/winext/win_ext_adapter.h"

#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_table.h"

using namespace platform;

namespace {

const char kBlockName[] = "Osd: Windows adpater info buffer";
const uint32_t kFirstSize = 648;

}  // namespace

uint32_t SvcExtGetAdaptersInfo(IP_ADAPTER_INFO** out) {
  if (!g_pfnGetAdaptersInfo) return SVC_NOT_SUPPORTED;
  if (!out) return SVC_BAD_ARGUMENT;
  *out = nullptr;
  void* block = nullptr;
  uint32_t size = kFirstSize;
  uint32_t status = SvcAllocateMemory(size, 0, kBlockName, &block);
  if (status != SVC_OK) return status;
  uint32_t result = g_pfnGetAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(block), &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    status = SvcResizeMemory(size, 0, kBlockName, &block);
    if (status != SVC_OK) {
      SvcReleaseMemory(block);
      return status;
    }
  }
  // Also runs after a first call that succeeded. A list that grew between the two calls overflows
  // again here and ends as a failure, with no second resize.
  result = g_pfnGetAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(block), &size);
  if (result != 0) {
    Msg(SOCKET, "Sock: Unexpected os error %lu when getting adapter info", result);
    SvcReleaseMemory(block);
    return SVC_OS_FAILURE;
  }
  *out = static_cast<IP_ADAPTER_INFO*>(block);
  return SVC_OK;
}
