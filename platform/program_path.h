// The running program's own path, as the host knows it and in the Windows
// form the library sees (translated by platform/win_path.h).
#pragma once

#include <string>

namespace platform {

// The absolute host path of the running executable; empty when unknown.
std::string ExecutablePath();
// argv[0] as an absolute Windows path: kept when it already is a Windows
// path (drive letter or "\\" form); an absolute host path is translated;
// a relative one is replaced by the executable's real path. Empty when
// the executable's path is unknown.
std::string ProgramPathAsWindows(const std::string& argv0);

}  // namespace platform
