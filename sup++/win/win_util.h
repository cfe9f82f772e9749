// Small Windows functions of the class layer: privileges, encodings,
// times, system questions, short paths and link targets, long-path prefixes
// and the volume part of Windows paths. Errors are TQ::YError objects, traced before they are
// thrown.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "sup++/text/y_string.h"

namespace TQ {
namespace YWinUtil {

// Enables the backup, restore, security, take-ownership and
// symbolic-link privileges, in that order; failures are ignored.
void AdjustPrivileges();
// Whether the text survives a round trip through the other encoding
// unchanged (false for invalid UTF-8, unpaired surrogates and null).
bool IsValidEncoding(const char* text);
bool IsValidEncoding(const char16_t* text);
// (seconds + 11644473600) x 10000000.
FILETIME ConvertUnixTimetoWindowsFileTime(int64_t seconds);
// The BSTR as UTF-8; empty for null.
YString BSTR2WString(const char16_t* text);
// "x86" for the processor text "x86", "amd64" for "x86_64" (without
// case), else empty.
YString GetWindowsOsProc();
// Bit 0 or 1 of "OptionValue" of HKLM
// "SYSTEM\CurrentControlSet\Control\SafeBoot\Option"; false on any
// registry error.
bool IsActiveDirectoryRestoreMode();
// Whether any disk has an EFI system partition.
bool IsEfiBoot();
// The volume the machine boots from: with "-drDebug" on the command line,
// the volume GUID path of "drDebugPath" of section "configuration" when it
// is set; else "X:\" in WinPE; else the volume GUID path (with "\") of the
// device that "SystemPartition" of HKLM "SYSTEM\Setup" names. Errors of the
// registry and of the volume lookup pass out.
YString GetBootVolume();
// The MBR disk signature of the boot volume's disk. Throws (CRITICAL, 36)
// when the boot disk is not MBR.
uint32_t GetBootDriveId();
// The path without trailing "\" in its short form; the path as given when
// the short form exceeds 259 UTF-16 units. A failed lookup throws (CRITICAL,
// the Win32 error, Win32).
YString Shortify(const YString& path);
// The target of a symbolic link or mount point. Throws (SUP_EXC, 36) when
// the path is not a reparse point, and what the attribute query throws.
YString GetSymbolicLinkTarget(const YString& path);
// %name% references expanded. A result beyond 259 characters traces
// "Failed expanding macro '<text>' Error: 122" at CRITICAL and gives the
// text unchanged. Never throws for that.
YString ExpandEnvironmentMacros(const YString& text);

// "\\?\" + path, unless the path has at most one character or begins with
// two backslashes.
YString PrependLongPathPrefix(const YString& path);
// The first "\\?\" (with case) removed, wherever it stands.
YString RemovePrependedLongPathPrefix(const YString& path);
// The volume part of a path: "X:"; "\\?\Volume{...}" through "}" (one
// added when missing); "\\?\X:"; the device path of a registered snapshot
// (*isSnapshot true); "\\?\GlobalRoot\Device\HarddiskVolumeN" up to the
// next "\". Anything else traces "Unrecognized volume path '<path>'" and
// throws (CRITICAL, 205).
YString GetVolumeFromPath(const YString& path, bool* isSnapshot = nullptr);
// The path after its volume part and one "\" (the volume part compared
// without case); empty when the path is its volume part.
YString RemoveVolumeFromPath(const YString& path);
// Whether the path names a whole volume (C:, C:\, a volume GUID path).
bool IsPathVolume(const YString& path);

}  // namespace YWinUtil
}  // namespace TQ
