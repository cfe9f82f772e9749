// Shell commands: a command line run as a process on a work item of the
// pool (never through a shell), its outcome kept under a handle of type
// 0x10014; the support commands 16-21 through which a peer starts and
// follows one here, and their clients.
//
// Status codes: 25 the return code was asked before the run completed;
// 171 the process was stopped (kill, shutdown, the wait time ran out);
// 172 the wait failed; 96 a bad command line with a path-map index; the
// pin's code for a handle that is not (or no longer) a shell command; 36 a
// handle the requesting connection does not own, or a start request whose
// command line is not terminated within the packet; 104 a start before the
// node has its catalog id; the catalog's status of a refused ticket.
//
// Every access to a record goes through a pin of its handle.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/service/instance.h"

enum : uint32_t {
  HANDLE_TYPE_SHELL_COMMAND = 0x10014,
  SVC_SHELL_NOT_COMPLETED = 25,
};

// Starts the command line (UTF-8): waits up to waitMs for the process (0:
// not at all), show mode 0 hidden, 2 normal, 3 minimised, 4 maximised.
// *handle is 0 for a detached start, whose record goes when its run ends.
SVCAPI uint32_t SvcAllocateShellCommand(uint32_t pathIndex, const char* commandLine,
                                        uint32_t waitMs, uint32_t showMode, uint32_t detached,
                                        uint64_t* handle);
// *completed 1 once the run is over; the status is then the run's.
SVCAPI uint32_t SvcHasShellCommandCompleted(uint64_t handle, uint32_t* completed);
SVCAPI uint32_t SvcGetShellCommandReturnCode(uint64_t handle, uint32_t* exitCode);
// Cancels a running (or queued) command; nothing for a detached one.
SVCAPI uint32_t SvcKillShellCommand(uint64_t handle);
// Lets the command run on; its record then stays until the process ends.
SVCAPI uint32_t SvcDetachShellCommand(uint64_t handle);
// Kills and frees a command that is not detached; 0 and nothing freed for
// a detached one.
SVCAPI uint32_t SvcReleaseShellCommand(uint64_t handle);

// Basic Services: nothing / cancel and release every command left.
SVCAPI uint32_t PrvInitShellCommands();
SVCAPI uint32_t PrvDeinitShellCommands();

// Support commands 16-21.
#define SVC_SHELL_HANDLER(name)                                                    \
  SVCAPI uint32_t name(_tagSYSINS* instance, uint64_t connection, uint32_t length, \
                       _tagSYSCMD_HDR* packet)
SVC_SHELL_HANDLER(SvcStartShellCommandService);
SVC_SHELL_HANDLER(SvcHasShellCommandCompletedService);
SVC_SHELL_HANDLER(SvcKillShellCommandService);
SVC_SHELL_HANDLER(SvcReleaseShellCommandService);
SVC_SHELL_HANDLER(SvcGetShellCommandReturnCodeService);
SVC_SHELL_HANDLER(SvcDetachShellCommandService);

// Clients of commands 16-21 on a connection. ticket: the catalog ticket's
// words 0, 2, 4 and 5. The handle travels as its low word; *handle gets
// high word 0.
SVCAPI uint32_t PrvRemoteStartShellCommand(uint64_t connection, const uint32_t ticket[4],
                                           uint32_t pathIndex, const char* commandLine,
                                           uint32_t waitMs, uint32_t showMode, uint32_t detached,
                                           uint64_t* handle);
SVCAPI uint32_t PrvRemoteHasShellCommandCompleted(uint64_t connection, uint64_t handle,
                                                  uint32_t* completed);
SVCAPI uint32_t PrvRemoteKillShellCommand(uint64_t connection, uint64_t handle);
SVCAPI uint32_t PrvRemoteReleaseShellCommand(uint64_t connection, uint64_t handle);
SVCAPI uint32_t PrvRemoteGetShellCommandReturnCode(uint64_t connection, uint64_t handle,
                                                   uint32_t* exitCode);
SVCAPI uint32_t PrvRemoteDetachShellCommand(uint64_t connection, uint64_t handle);
