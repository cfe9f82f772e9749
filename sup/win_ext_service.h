// The Windows extensions of services and processes that the operating-
// system layer calls.
#pragma once

#include "sup/sup_types.h"

// 1 when a process other than the caller runs the executable of that name
// (session 0: any session; the host has no sessions, so every process
// counts), else 0. *processId (when given) is the one found.
SVCAPI uint32_t SvcExtFindProcessByName(const char* imageName, uint32_t sessionId,
                                        uint32_t* processId);
// Gives the service exactly one failure action: a restart `minutes` after
// a failure. 0 always.
SVCAPI uint32_t SvcExtSetServiceRecoveryRestartAttempts(HANDLE service, uint32_t minutes);
