// Operating-system layer of processes: command lines started without a
// shell (their arguments split by the Windows rules, see
// platform/process.h), waits with a limit and a cancel test, processes
// found and ended by image name, and the machine's restart. Safe from any
// thread; no locks.
#pragma once

#include "sup/core/sup_types.h"

// Asked after every 500 ms of waiting for a process; non-zero stops the
// wait (the process is then terminated).
typedef uint32_t (*SVC_CANCEL_CALLBACK)(void* data);

// Status codes of process waits.
enum : uint32_t {
  SVC_PROCESS_WAIT_ENDED = 171,   // the limit ran out or the cancel test stopped the wait
  SVC_PROCESS_WAIT_FAILED = 172,  // the wait gave an unexpected result
};

// Starts the UTF-8 command line (at most 4095 characters; longer lines are
// refused with 96 rather than cut). Show type 0 hidden, 2 normal, 3
// minimised, 4 maximised, else the default (no meaning on this host). Wait
// 0: 0 at once; otherwise OsdWaitForProcess with the wait, the cancel test
// and the exit-code pointer. A start that fails traces "Unable to run
// command %s (%ld)" at CRITICAL and gives the mapped error (default 122).
SVCAPI uint32_t OsdExecuteShellCommand(const char* commandLine, uint32_t waitMs, uint32_t showType,
                                       SVC_CANCEL_CALLBACK cancel, void* cancelData,
                                       uint32_t* exitCode);
// Waits for the process in steps of 500 ms (limit 0xFFFFFFFF: no limit).
// Ended: 0 with its exit code in *exitCode, or, without exitCode, the exit
// code itself (0 when it cannot be read). 171 when the limit runs out or
// the cancel test answers non-zero; a failed wait gives the mapped error
// (default 122), any other wait result 172; in each of these the process
// is terminated.
SVCAPI uint32_t OsdWaitForProcess(uint32_t limitMs, HANDLE process, SVC_CANCEL_CALLBACK cancel,
                                  void* cancelData, uint32_t* exitCode);
// 1 when a process of that image name runs (sameSession non-zero: in the
// caller's session; 0 when that session cannot be read), else 0.
SVCAPI uint32_t OsdIsProcessRunning(const char* imageName, uint32_t sameSession);
// Ends every process of that image name, one after another (the second
// argument goes to SvcExtTerminateProcess), until none is left. 0, or the
// first failure (the loop stops there: a process that cannot be ended
// would be found again and again).
SVCAPI uint32_t OsdKillProcess(const char* imageName, uint32_t exitCode);
// Terminates the service manager program (message 0x280054) when it runs.
// 0, or the mapped error (default 122) when it cannot be opened.
SVCAPI uint32_t OsdTerminateService();
// Restarts the machine (SvcExtShutdown with option 2).
SVCAPI uint32_t OsdRebootMachine();
