// The backup server's object and task handles serve only connections of
// their owner's session: the session of the connection that opened the
// object, or of the task's owner (in-process connections form session 0).
// The server's several connections to one agent share one session.
#pragma once

#include <cstdint>

#include "sup++/net/y_connection.h"

// Throws TQ::YError (CRITICAL, 36) when the connection may not use the
// handle of the type; the refusal is traced with the handle.
void VamCheckSender(uint32_t type, uint64_t handle, const TQ::YConnection& connection,
                    const char* function);
