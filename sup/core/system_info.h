// Questions about the machine and the node answered from the process data
// that start-up fills, operating-system families by short symbols, and
// three configuration chores: the allowUiAsPrimary setting, installing and
// starting the agent's service, and the upgrade of the domain list.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_OS_THIS_MACHINE = 0xFFFFFFFF,
  SVC_NO_OS_PREFIX = 168,
  SVC_NO_NODE_ID = 104,
  SVC_SERVICE_NOT_RUNNING = 112,
};

// A count and up to 16 symbols ("win", "wnt", ...); the pointers after the
// last symbol are null. 68 bytes on Windows; pointers are native here.
struct _tagSYSOSSYM {
  uint32_t count;
  const char* symbols[16];
};

SVCAPI uint32_t SvcGetOSType();
SVCAPI uint32_t SvcGetOSFlags();
SVCAPI uint32_t SvcGetOSMajorVersion();
SVCAPI uint32_t SvcGetOSMinorVersion();
SVCAPI uint32_t SvcGetOSMinorMinorVersion();
// 1 when the processor architecture is "x86_64" (ASCII case ignored).
SVCAPI uint32_t SvcIsOS64();
// The symbols of an OS type code (SVC_OS_THIS_MACHINE: this machine's);
// an unknown code gives none. 0 (36 for a null record).
SVCAPI uint32_t SvcGetOSSymbolsEx(uint32_t type, _tagSYSOSSYM* record);
SVCAPI uint32_t SvcGetOSSymbols(_tagSYSOSSYM* record);
// 0 dos, 1 win (also any unknown code), 2 net, 3 lin, 4 unix, 5 mac.
SVCAPI uint32_t SvcGetOSClassEx(uint32_t type);
SVCAPI uint32_t SvcGetOSClass();
// "dos", "win", "net", "lin" or "unx" for classes 0-4; 168 for others.
SVCAPI uint32_t SvcGetOSClassPrefix(uint32_t osClass, uint32_t size, char* output);

// The node's catalog object id from the support instance: in a client of
// the local agent (session mode secondary) asked from the agent once; else
// when registered (state 3), or when the catalog client accepts the stored
// id. With wait set, registration in progress (2) is waited for in 1000 ms
// steps. 104 when there is no valid id; the pin's or the request's status.
SVCAPI uint32_t SvcGetNodeObjectIdEx(uint32_t wait, _tagGuid* id);
SVCAPI uint32_t SvcGetNodeObjectId(_tagGuid* id);
SVCAPI uint32_t SvcGetNodeName(uint32_t size, char* output);
SVCAPI uint32_t SvcGetNodeGuid(_tagGuid* id);
// Space available to the caller on the volume of index + path, in MiB
// (0xFFFFFFFF when it does not fit 32 bits). The first failing status.
SVCAPI uint32_t SvcGetDiskFreeSpace(uint32_t index, const char* path, uint32_t* mebibytes);
// 1 when configuration.allowUiAsPrimary is yes (default no) in the profile
// (0: the system configuration file).
SVCAPI uint32_t SvcIsAllowUiAsPrimary(uint64_t profile);
// Installs the agent's service when it is missing and starts it. 0 when it
// runs afterwards, 112 when it does not, or the failing step's status.
SVCAPI uint32_t SvcInstallAndStartService();
// Turns the lines value=... of section domainList of the system
// configuration file into keys named by their values (and drops
// configuration.lastDomain when anything changed). The open's status, else 0.
SVCAPI uint32_t SvcConvertIniFile();
