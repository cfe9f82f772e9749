// Task and scan handles serve only connections of their owner's session.
#pragma once

#include <cstdint>

// 0 when the connection is the handle's owner or shares its session
// (in-process connections form session 0); else 36, traced at CRITICAL.
uint32_t PrvCheckSender(uint32_t type, uint64_t handle, uint64_t connection);
