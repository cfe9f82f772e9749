// Least forms of the class layer's file utilities that the trace log's
// rotation calls, until TQ::YFileUtil exists. (The ones the operating-system
// layer calls are in sup/file/file_util_least.h.)
//
// Both open the file as the backup opens do: a missing file is created
// empty. A failure throws TQ::YError (CRITICAL, the Win32 error, kind 2)
// after tracing its summary.
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"

namespace TQ {
namespace YFileUtil {

// The file's size in bytes.
uint64_t GetFileSize(const YString& path);
// Asks for NTFS compression with the default format. The host has none, so
// only the open can fail.
void SetFileCompressed(const YString& path);

}  // namespace YFileUtil
}  // namespace TQ
