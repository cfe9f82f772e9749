/*
 * Collects the return addresses of the calling thread with backtrace, then asks dladdr for the
 * module and symbol of each. An address that dladdr cannot place keeps its record with empty
 * names, and source file and line are left unset.
 */
#include "platform/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

const int kMaxFrames = 128;

std::string Demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // Names that are not mangled C++ names, such as those of C functions, fail to demangle and are
  // returned as they are.
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

}  // namespace

std::vector<StackFrame> CaptureStack(uint32_t skip) {
  void* addresses[kMaxFrames];
  int count = backtrace(addresses, kMaxFrames);
  std::vector<StackFrame> frames;
  for (int i = 0; i < count; ++i) {
    if (addresses[i] == nullptr) continue;
    StackFrame frame{addresses[i], std::string(), std::string(), std::string(), 0};
    Dl_info info;
    if (dladdr(addresses[i], &info) != 0) {
      // Frames up to this function's own (an intercepted backtrace may add
      // some) are not the caller's.
      if (info.dli_saddr == reinterpret_cast<void*>(&CaptureStack)) {
        frames.clear();
        continue;
      }
      if (info.dli_fname != nullptr) frame.module = info.dli_fname;
      if (info.dli_sname != nullptr) frame.function = Demangle(info.dli_sname);
    }
    frames.push_back(std::move(frame));
  }
  // Limiting skip to the frame count keeps the erase in range; a larger skip gives an empty list.
  frames.erase(frames.begin(), frames.begin() + std::min<size_t>(skip, frames.size()));
  return frames;
}

}  // namespace platform
