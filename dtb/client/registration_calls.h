// Registration of this process's driver instances in the catalog: a pass
// (begin, one command per instance, end) of command 28 on a connection to
// the catalog service, with the registration state kept in the instance
// records. The records are pinned, not locked: the support library may
// set bit 0x400000 (changed) at any moment, which the registration keeps.
#pragma once

#include "dtb/client/commands.h"

enum : uint32_t {
  DTB_REGISTER_BEGIN = 1,
  DTB_REGISTER_END = 2,
  DTB_REGISTER_INSTANCE = 3,
  DTB_REGISTER_HOST_CLASS = 1027,
  DTB_REGISTER_NO_HOST = 76,  // the node's host instance is not registered yet
  DTB_EVENT_REGISTER_BEGIN = 0x20007,
  DTB_EVENT_REGISTER_END = 0x20008,
};

// Raises 0x20007 {12 node GUID}, then sub-request 1 with the node GUID.
// The command's status.
SVCAPI uint32_t EntBeginRegister(uint64_t connection);
// Sub-request 2 with the node GUID, then 0x20008 without data (not when
// the command could not be allocated). The command's status.
SVCAPI uint32_t EntEndRegister(uint64_t connection);
// Registers the instance when it is changed (0x400000) or not registered
// (no 0x10000); one with 0x200 (driver removed) only loses its catalog
// bits. On success the reply's high 16 bits become the instance's (without
// 0x10000 when it changed meanwhile), its object id and a first non-zero
// status are kept; a failure is kept as the registration status and the
// object id made invalid. 0; the pin's status; 76 (nothing sent) when the
// host instance is not registered and this is no host (class 1027); 36
// for a reply too short; the exchange's status.
SVCAPI uint32_t EntRegisterInstance(uint64_t connection, uint64_t instance);
// Clears 0x400000 and 0x10000, so that the next pass registers it again.
// 0, or the pin's status.
SVCAPI uint32_t EntDeregisterInstance(uint64_t instance);
