/*
 * Sends device controls and turns the thread's last error into a status. The allocating variant
 * calls the plain one in a loop, growing its block while the status says that the output did not
 * fit.
 */
#include "sup/winext/win_ext_ioctl.h"

#include "platform/handles.h"
#include "platform/host_error.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_error.h"

namespace {

const uint32_t kFirstSize = 512;
const uint32_t kDoesNotFit = 123;

}  // namespace

uint32_t SvcExtIoctl(HANDLE device, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* returned, void*) {
  // The status is built from the last error even on success, so a stale value from an earlier call
  // has to be cleared first.
  platform::SetLastError(0);
  const bool done = platform::DeviceIoControl(device, code, in, inSize, out, outSize, returned);
  const uint32_t error = platform::GetLastError();
  // A failure without an error must not read as success.
  if (!done && error == ERROR_SUCCESS) return SVC_OS_FAILURE;
  return SvcExtMapOsError(error, SVC_OS_FAILURE);
}

uint32_t SvcExtIoctlWithAlloc(HANDLE device, uint32_t code, void** block, uint32_t* size) {
  *block = nullptr;
  uint32_t want = *size ? *size : kFirstSize;
  void* buffer = nullptr;
  uint32_t status = SvcResizeMemory(want, 0, "Sup: IO Control Buffer", &buffer);
  if (status != SVC_OK) return status;
  uint32_t returned = 0;
  status = SvcExtIoctl(device, code, nullptr, 0, buffer, want, &returned, nullptr);
  while (status == kDoesNotFit) {
    // Sizes run 512, 1024, 2048 and so on; one more doubling from here would wrap the 32-bit size.
    if (want > UINT32_MAX / 2) {
      status = SVC_OUT_OF_MEMORY;
      break;
    }
    want *= 2;
    status = SvcResizeMemory(want, 0, "Sup: IO Control Buffer", &buffer);
    if (status != SVC_OK) break;
    status = SvcExtIoctl(device, code, nullptr, 0, buffer, want, &returned, nullptr);
  }
  if (status != SVC_OK) {
    // Also reached when the resize failed.
    SvcReleaseMemory(buffer);
    return status;
  }
  *block = buffer;
  *size = returned;
  return SVC_OK;
}
