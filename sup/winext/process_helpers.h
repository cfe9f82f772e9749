// Machine and process helpers of the function layer: other processes,
// command lines, the machine's restart, crash dumps and the long texts of
// status codes. UTF-8 texts; status codes, never exceptions.
#pragma once

#include "sup/osd/osd_process.h"

// 1 when a process of that image name runs (sameSession non-zero: in
// this process's session only; 0 when the session cannot be read), else 0.
SVCAPI uint32_t SvcIsProcessRunning(const char* imageName, uint32_t sameSession);
// Ends every process of that image name; 0 or the first failure.
SVCAPI uint32_t SvcKillProcess(const char* imageName, uint32_t exitCode);
// Whether a companion program runs, in any session; their image names are
// the catalogue texts 0x28004F or 0x280050 (administrator), 0x280052 or
// 0x280053 (installer), 0x280055 (tray), 0x280054 (service manager).
SVCAPI uint32_t SvcIsAdministratorRunning();
SVCAPI uint32_t SvcIsInstallerRunning();
SVCAPI uint32_t SvcIsSysTrayRunning();
SVCAPI uint32_t SvcIsServiceManagerRunning();

// Runs a command line (never through a shell) and waits as
// OsdExecuteShellCommand does. pathIndex non-zero: the command (2-4095
// bytes, else 96) has its program part (up to the first blank, or between
// a leading quote and the next) put behind that path-map entry, and the
// directory and program are quoted together: "dir\program" rest. With
// textSize and text, the command line that ran is copied back (at most
// textSize bytes). The run's status.
SVCAPI uint32_t SvcExecuteShellCommandExEx(uint32_t pathIndex, const char* command, uint32_t waitMs,
                                           uint32_t showType, uint32_t* exitCode,
                                           SVC_CANCEL_CALLBACK cancel, void* cancelData,
                                           uint32_t textSize, char* text);
// No path index; wait non-zero waits without limit, 0 not at all; the
// default show type (1) / the given one.
SVCAPI uint32_t SvcExecuteShellCommand(const char* command, uint32_t wait);
SVCAPI uint32_t SvcExecuteShellCommandEx(const char* command, uint32_t wait, uint32_t showType);

// Restarts the machine.
SVCAPI uint32_t SvcRebootMachine();

// Traces "SvcCreateDump called with path = %s" at CRITICAL, then writes a
// dump of the process to path, or to "kttrace.dmp" in the log directory
// (PATHLOG) when path is null or empty. The dump's status (96 when the
// default path does not fit).
SVCAPI uint32_t SvcCreateDump(const char* path);

// The long description of a status code (loadable message 41 << 16 |
// 0x8000 | code), at most size bytes; empty when it cannot be loaded.
// Returns buffer.
SVCAPI char* SvcGetErrorDescription(uint32_t code, uint32_t size, char* buffer);
