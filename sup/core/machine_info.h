// Machine and process helpers of the function layer and the system side of
// the operating-system layer (machine facts gathered at start-up). Texts
// are UTF-8 in caller buffers whose size counts the terminating NUL.
#pragma once

#include "sup/core/sup_types.h"

// Computer name, cut to size-1 bytes of whole characters. 0 with nothing
// written when size is 0 or out is null; 3 when the system has no name.
SVCAPI uint32_t SvcGetLocalMachineName(uint32_t size, char* out);
SVCAPI uint32_t OsdGetLocalMachineName(uint32_t size, char* out);
// Value of an environment variable of the machine, at most size bytes with
// the NUL; out is emptied first. 64 when the variable is not set, 36 for a
// null name.
SVCAPI uint32_t SvcGetEnvironmentString(const char* name, uint32_t size, char* out);
SVCAPI uint32_t OsdGetEnvironmentString(const char* name, uint32_t size, char* out);
// Physical memory in bytes (either pointer may be null). 105 when the
// recorded OS version (major << 8 | minor) is 0x400 or lower (also before
// the machine facts are read); a mapped OS error (default 122) when the
// query fails.
SVCAPI uint32_t SvcGetSystemResources(uint64_t* total, uint64_t* available);
SVCAPI uint32_t OsdGetSystemResources(uint64_t* total, uint64_t* available);
// Working-set size of this process in bytes; 122 when it cannot be read.
SVCAPI uint32_t SvcGetProcessMemoryUsage(uint64_t* bytes);
SVCAPI uint32_t OsdGetProcessMemoryUsage(uint64_t* bytes);
// The system tick count in milliseconds (wraps; compare differences).
SVCAPI uint32_t OsdGetTimeInMilliseconds();
// Hook called at internal consistency failures; does nothing.
SVCAPI void SvcEnterDebugger();
SVCAPI void OsdEnterDebugger();
// 0: this library is a release build.
SVCAPI uint32_t SvcIsDebugBuild();

// Fills the operating-system facts, edition flags and path-map entries 12,
// 14, 18 and 19 of the global record from the machine. 122 when the
// processor architecture is not set. Start-up only (no lock).
SVCAPI uint32_t OsdInitializeSystem();
SVCAPI uint32_t OsdDeinitializeSystem();
// Stores the edition name of a Windows 6.x product type in the global
// record (OS type 4 and an essential business server flag for 30-32). 36
// when the machine reports no product type.
SVCAPI uint32_t OsdGetProductInfo();
// The user profiles directory: the parent of USERPROFILE, else the Windows
// directory. 0 when one was found, 64 otherwise; 96 when it does not fit.
SVCAPI uint32_t OsdGetProfilesDirectory(uint32_t size, char* out);

// Basic Services hooks: machine name into the global record, then
// OsdInitializeSystem; the undo calls OsdDeinitializeSystem.
SVCAPI uint32_t PrvInitMachineFacts();
SVCAPI uint32_t PrvDeinitMachineFacts();
