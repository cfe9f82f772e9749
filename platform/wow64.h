// The file-system redirection of 32-bit processes on 64-bit Windows. The
// host runs the program natively; a test makes the process read as a
// 32-bit one (IsWow64Process answers true) and reads back the redirection
// switches each thread made.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// kernel32.dll entry points. The redirection state is per thread: oldValue
// is non-null when it was switched off before.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
BOOL Wow64DisableWow64FsRedirection(void** oldValue);
BOOL Wow64RevertWow64FsRedirection(void* oldValue);

// Whether the calling thread has switched the redirection off.
bool FsRedirectionDisabled();
// Whether IsWow64Process reports this process as a 32-bit one (false at
// start).
void SetEmulatedProcess(bool emulated);
// "disable" and "revert" for each call of the process, in order; cleared
// by ClearRedirectionCalls.
std::vector<std::string> RedirectionCalls();
void ClearRedirectionCalls();

}  // namespace platform
