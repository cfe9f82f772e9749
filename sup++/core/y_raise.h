// Raising a TQ::YError without its full declaration, for headers that must
// not include sup++/core/y_error.h (template code the error itself depends on).
#pragma once

#include <cstdint>

namespace TQ {

class YDriver;

// Builds TQ::YError(level, code, kind, line, file, function, driver),
// traces its summary with Msg(level, "%s", summary) and throws it by value.
[[noreturn]] void YRaise(uint32_t level, uint32_t code, uint32_t kind, uint32_t line,
                         const char* file, const char* function, const YDriver* driver = nullptr);
// The same with a text attached as the error's information.
[[noreturn]] void YRaiseInfo(uint32_t level, uint32_t code, uint32_t kind, uint32_t line,
                             const char* file, const char* function, const char* info,
                             const YDriver* driver = nullptr);
// Throws the error without a trace line (allocation failures).
[[noreturn]] void YThrowSilent(uint32_t level, uint32_t code, uint32_t kind, uint32_t line,
                               const char* file, const char* function);

}  // namespace TQ
