// Process and shell functions of TQ::YUtil over the function layer's
// process helpers. A command line is never handed to a shell: its program
// runs directly, its arguments split by the Windows rules.
//
// Throws TQ::YError at level 400 (CRITICAL): KillProcess (the kill's
// status); ExecuteShellCommand (the run's status, kind 0, or the program's
// exit code as a Win32 error, kind 2; the command text attached as the
// error's information).
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// Ends every process of the image name ($name$ macros expanded) with the
// exit code, in any session; nothing when none runs.
void KillProcess(const YString& name, uint32_t exitCode);
// Expands the $name$ macros, then the %name% environment references, traces
// "Executing shell command <command>" at SOFTBUS when enabled, and runs it,
// waiting up to waitMs (0: not at all; 0xFFFFFFFF: without limit). With
// exitCode the program's exit code is stored there; without it a non-zero
// exit code is thrown.
void ExecuteShellCommand(const YString& command, uint32_t waitMs, uint32_t showType,
                         uint32_t* exitCode);

}  // namespace YUtil
}  // namespace TQ
