// What the sources of TQ::YFileUtil share: the failure rule and the open
// of an existing entry for restore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sup++/text/y_string.h"

namespace TQ {
namespace YFileUtil {

extern const char kFileUtilSource[];  // "sup++\win\YFileUtil"

// Text between the UTF-8 of the class layer and Windows' UTF-16.
YString FromUtf16(const char16_t* text, size_t units);
std::u16string ToUtf16(const YString& text);

// Throws a Win32 error as the namespace does: traced at level, info
// attached when given. An error of 0 is thrown only when always is set;
// otherwise the caller carries on as if the call had worked.
void RaiseWin32(uint32_t level, uint32_t error, bool always, uint32_t line, const char* function,
                const char* info = nullptr);

// OpenForBackupWrite(path, true, 1) of an entry that exists: the fact
// setters create nothing. Throws as OpenForBackup, function as named.
void* OpenExistingForWrite(const YString& path, const char* function);

}  // namespace YFileUtil
}  // namespace TQ
