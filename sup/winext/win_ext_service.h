// The Windows extensions of services and processes that the operating-
// system layer calls.
#pragma once

#include "sup/core/sup_types.h"

// 1 when a process other than the caller runs the executable of that name
// (the whole file name without case, never a prefix; "name.exe" also
// names a host program "name"), else 0. Session 0: any session; otherwise
// only processes of that session (the host's sessions). *processId (when
// given) is the one found. A failed search finds nothing.
SVCAPI uint32_t SvcExtFindProcessByName(const char* imageName, uint32_t sessionId,
                                        uint32_t* processId);
// Gives the service exactly one failure action: a restart `minutes` after
// a failure. 0 always.
SVCAPI uint32_t SvcExtSetServiceRecoveryRestartAttempts(HANDLE service, uint32_t minutes);
