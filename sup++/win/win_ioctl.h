// Synchronous device controls of TQ::YWinUtil. Each issues one control and
// gives the byte count the device reports. A failure throws (CRITICAL, the
// Win32 error, Win32); a failure that leaves the last error 0 throws 31, so
// that no caller takes a refused control for a done one.
#pragma once

#include <cstdint>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YWinUtil {

namespace ioctl_detail {

constexpr uint32_t kGenFailure = 31;  // ERROR_GEN_FAILURE

inline uint32_t Control(const char* function, HANDLE device, uint32_t code, const void* in,
                        uint32_t inSize, void* out, uint32_t outSize) {
  uint32_t returned = 0;
  if (!platform::DeviceIoControl(device, code, in, inSize, out, outSize, &returned)) {
    const uint32_t error = platform::GetLastError();
    YRaise(CRITICAL, error != 0 ? error : kGenFailure, YERROR_KIND_WIN32, __LINE__,
           "sup++\\win\\ywinutil", function);
  }
  return returned;
}

}  // namespace ioctl_detail

inline void IoctlIn(HANDLE device, uint32_t code, const void* in, uint32_t inSize) {
  ioctl_detail::Control("TQ::YWinUtil::IoctlIn", device, code, in, inSize, nullptr, 0);
}

inline uint32_t IoctlOut(HANDLE device, uint32_t code, void* out, uint32_t outSize) {
  return ioctl_detail::Control("TQ::YWinUtil::IoctlOut", device, code, nullptr, 0, out, outSize);
}

inline uint32_t Ioctl(HANDLE device, uint32_t code) {
  return ioctl_detail::Control("TQ::YWinUtil::Ioctl", device, code, nullptr, 0, nullptr, 0);
}

inline uint32_t Ioctl(HANDLE device, uint32_t code, const void* in, uint32_t inSize, void* out,
                      uint32_t outSize) {
  return ioctl_detail::Control("TQ::YWinUtil::Ioctl", device, code, in, inSize, out, outSize);
}

}  // namespace YWinUtil
}  // namespace TQ
