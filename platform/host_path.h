// The host's own file tree seen as drive Z: ("Z:\" is "/"). Only this
// mapping lives here; other drive letters belong to the Windows path
// translation of the machine stand-in.
#pragma once

#include <string>

namespace platform {

// "/a/b" -> "Z:\a\b" ("/" -> "Z:\"). Empty when hostPath is not absolute.
std::string HostToWindowsPath(const std::string& hostPath);
// "Z:\a\b" (any case, "/" also accepted as a separator) -> "/a/b"; "Z:" or
// "Z:\" -> "/". Empty when the path is not on drive Z:.
std::string WindowsToHostPath(const std::string& windowsPath);
// The absolute host path of the running executable; empty when unknown.
std::string ExecutablePath();
// argv[0] as an absolute Windows path: kept when it already is a Windows
// path (drive letter or "\\" form); an absolute host path is mapped to Z:;
// a relative one is replaced by the executable's real path.
std::string ProgramPathAsWindows(const std::string& argv0);

}  // namespace platform
