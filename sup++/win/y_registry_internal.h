// What the registry class's source files share: the source name of their
// errors and the raising of Win32 and own failures.
#pragma once

#include <cstdint>
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/text/y_string.h"
#include "sup/core/status.h"
#include "sup/winext/win_ext_registry_text.h"

namespace TQ {
namespace registry_detail {

constexpr const char* kSource = "sup++\\win\\YRegistry";

[[noreturn]] inline void RaiseWin32(uint32_t level, uint32_t error, uint32_t line,
                                    const char* function) {
  YRaise(level, error, YERROR_KIND_WIN32, line, kSource, function);
}

[[noreturn]] inline void RaiseOwn(uint32_t level, uint32_t line, const char* function,
                                  uint32_t code = SVC_BAD_ARGUMENT) {
  YRaise(level, code, YERROR_KIND_STATUS, line, kSource, function);
}

// A name that is not UTF-8 must not become "" (the key itself, or the
// default value) on its way to the registry.
inline std::u16string Wide(const YString& text, const char* function) {
  std::u16string wide;
  if (!winext::ToWide(text.c_str(), &wide))
    RaiseWin32(REG, ERROR_INVALID_PARAMETER, __LINE__, function);
  return wide;
}

}  // namespace registry_detail
}  // namespace TQ
