// The Windows extensions of processes, privileges and machine shutdown.
// (SvcExtFindProcessByName is declared with the service extensions in
// sup/winext/win_ext_service.h.)
#pragma once

#include "sup/core/sup_types.h"

// Privilege attributes.
enum : uint32_t { SE_PRIVILEGE_ENABLED = 2 };

// Ends a process: asks it to close, waits up to waitMs for it to end, then
// terminates it. 0; 97 when the debug privilege could not be enabled (the
// work is still done); the mapped error (default 122) when the process
// cannot be opened or terminated. Failures are traced at CRITICAL.
SVCAPI uint32_t SvcExtTerminateProcess(uint32_t processId, uint32_t waitMs);
// Enables (attributes 2) or disables (0) a privilege of the process token
// by its UTF-16 name. 0, or 97 on any failure; 0 without doing anything
// outside the NT family.
SVCAPI uint32_t SvcExtAdjustPrivilege(const char16_t* privilegeName, uint32_t attributes);
// Shuts the machine down or restarts it (EWX_* flags; 2 restart). 0, or 36
// when the request fails.
SVCAPI uint32_t SvcExtShutdown(uint32_t flags);
