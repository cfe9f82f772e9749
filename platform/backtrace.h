// The calling thread's call stack, as a stack walker on Windows gives it:
// one record per frame with its address and what is known of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct StackFrame {
  void* address;
  std::string module;    // path of the module holding the address; empty when unknown
  std::string function;  // demangled name; empty when unknown
  std::string file;      // source file; empty when unknown (the host has no line tables here)
  uint32_t line;
};

// The frames of the calling thread, innermost first, from its caller on,
// without the first skip frames; at most 128 are looked at.
std::vector<StackFrame> CaptureStack(uint32_t skip);

}  // namespace platform
