// TQ::YUtil wrappers over the function layer: each turns a failing status
// into a thrown TQ::YError (level as listed, code kind 0, the qualified
// function name) after tracing its summary. Thread-safe as far as the
// wrapped functions are.
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"
#include "sup/core/sup_types.h"

namespace TQ {
namespace YUtil {

// The requested size of a tracked block; 0 for anything else (no throw).
uint32_t GetMemorySize(void* block);
// The local date and time text of a calendar time (no throw).
YString GetDateTimeString(uint64_t time);
// The library's reversible text scrambling and its reverse, into 128 bytes:
// texts of up to 63 bytes scramble whole (no throw).
YString Encrypt2(const YString& text);
YString Decrypt2(const YString& text);
// A copy with its $name$ macros expanded.
YString ExpandMacros(const YString& text);
// A copy with ASCII letters upper- / lower-cased.
YString Upperify(const YString& text);
YString Lowerify(const YString& text);
// The first driver instance of the named module. Throws (SUP_EXC, the
// search's status: 64 when there is none).
uint64_t FindInstanceByDriver(const YString& name);
// The first instance, in handle order, whose GUID equals guid. Throws
// (SUP_EXC, 64) when there is none.
uint64_t FindInstance(const _tagGuid& guid);
// The name of the handle's type, a blank and the handle in hexadecimal.
YString GetResourceDescription(uint64_t handle);
// Whether the option text occurs anywhere in the process's command line as
// kept at start-up, folding ASCII case; false for an empty command line.
bool GlobalCheckCommandlineOption(const YString& option);

}  // namespace YUtil
}  // namespace TQ
