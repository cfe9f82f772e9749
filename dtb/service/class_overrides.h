// The built-in classes' own operations that change what their base class
// does: names without path separators (258), lock words (258, 260), a host
// that keeps its place below the network object and the real length of
// its entry list (1027), and the default record of agent objects (1815).
// REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

enum : uint32_t {
  DTB_PROP_HOST_ENTRIES = 0x30010118,
  DTB_PROP_AGENT_RECORD = 0x1022E,
  DTB_AGENT_RECORD_SIZE = 644,
  DTB_AGENT_RECORD_NAME = 4,
  DTB_AGENT_RECORD_NAME_SIZE = 128,
};

uint32_t PrvNamedAddObject(void* block);
uint32_t PrvNamedRenameObject(void* block);
uint32_t PrvNamedGetObject(void* block);
uint32_t PrvLockedGetObject(void* block);
uint32_t PrvHostAddObject(void* block);
uint32_t PrvHostGetProperty(void* block);
uint32_t PrvAgentObjectGetProperty(void* block);
