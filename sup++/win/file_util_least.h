// Least forms of the class layer's file utilities that the trace log's
// rotation and the Windows utilities call, until TQ::YFileUtil exists. (The
// ones the operating-system layer calls are in sup/file/file_util_least.h.)
//
// GetFileSize and SetFileCompressed open the file as the backup opens do: a
// missing file is created empty. A failure throws TQ::YError (CRITICAL, the
// Win32 error, kind 2) after tracing its summary.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_win_handle.h"

namespace TQ {
namespace YFileUtil {

// The file's size in bytes.
uint64_t GetFileSize(const YString& path);
// Asks for NTFS compression with the default format. The host has none, so
// only the open can fail.
void SetFileCompressed(const YString& path);

// The entry's Windows attributes; a failure throws (SUP_EXC, the Win32
// error, Win32) with the path as information.
uint32_t GetFileAttributesW(const YString& path);
// Opens a file or directory for its metadata only (flags: bit 0x40 asks for
// the encrypted attribute, which the host does not have). The host opens
// what a link leads to. A failure throws (SUP_EXC, the Win32 error, Win32)
// with the path as information.
HANDLE OpenForStat(const YString& path, uint32_t flags);
// The target of the link the handle was opened on, in its final DOS form
// ("C:\dirile"): the host resolves links when it opens them. A handle that
// is not a file's throws (CRITICAL, the Win32 error, Win32).
YString GetSymbolicLinkTargetFromHandle(const YWinUtil::YWinHandle& link);

}  // namespace YFileUtil
}  // namespace TQ
