// Processes of the host, started and controlled as Windows processes are:
// a command line in, a process handle out, waits with a time-out, exit
// codes, termination. Nothing goes through a shell: the command line is
// split by the Windows argument rules and its program run directly, so a
// ";" or a quote inside an argument reaches the program as written.
//
// Results follow the Win32 calls: false / null with the thread's last
// error set (platform/host_error.h). Every function is safe from any
// thread; one handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Wait results and the exit code of a process that still runs.
enum : uint32_t {
  WAIT_OBJECT_0 = 0,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFF,
  STILL_ACTIVE = 259,
};

// The arguments of a command line as a Windows program's C runtime sees
// them: blanks and tabs separate; double quotes group (and "" inside a
// quoted part is one literal quote); 2n backslashes before a quote give n
// backslashes and the quote groups, 2n+1 give n and a literal quote;
// other backslashes are literal. The program name (first argument) ends at
// the first blank, or is the text between a leading quote and the next.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the program of the command line with its arguments; the child
// inherits no descriptor beyond standard input, output and error, and
// starts with the default handling of every signal. The program is a
// Windows path of the machine, or a bare name sought on the host's PATH;
// "name.exe" that does not exist runs the host program "name". Null on
// failure (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER
// for an empty command line ...). *processId (when given) is the child's
// id.
HANDLE CreateProcess(const std::string& commandLine, uint32_t* processId);
// The file status query of a program's path (the C runtime's stat), with
// CreateProcess's ".exe" rule: any existing entry passes, a file or not.
// 0, or the Windows C runtime's error number (ENOENT 2, EACCES 13,
// ENAMETOOLONG 38, EINVAL 22).
int ProgramFileStatus(const std::string& windowsPath);
// Opens a running process by id (any process of the host, not only a
// child). Null with the last error (ERROR_INVALID_PARAMETER: no such
// process).
HANDLE OpenProcess(uint32_t processId);
// WAIT_OBJECT_0 when the process has ended, WAIT_TIMEOUT when it still runs
// after milliseconds (INFINITE: no limit), WAIT_FAILED with the last error.
uint32_t WaitForProcess(HANDLE process, uint32_t milliseconds);
// STILL_ACTIVE while running, else its exit code (128 + the signal number
// for a process that a signal ended, unless TerminateProcess gave one).
// False when unknown: a process that is not our child keeps its exit code
// to its own parent.
bool GetExitCodeProcess(HANDLE process, uint32_t* exitCode);
// Asks the process to end (SIGTERM), as closing its windows does. False
// with the last error when it cannot be signalled.
bool AskProcessToClose(HANDLE process);
// Ends the process at once; a child's exit code becomes exitCode.
bool TerminateProcess(HANDLE process, uint32_t exitCode);
// Releases the handle. A child that still runs is reaped later, when it
// has ended, so that it leaves nothing behind.
void CloseProcess(HANDLE process);
uint32_t GetProcessId(HANDLE process);

// Ends the calling process at once with the exit code: no exit handlers
// and no destructors run, since other threads may still be at work.
[[noreturn]] void ExitProcess(uint32_t exitCode);

}  // namespace platform
