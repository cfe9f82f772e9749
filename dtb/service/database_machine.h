// This machine's host object, as its registration keeps it. REQUIRES: the
// catalog lock, which is let go of while waiting for a registration.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"

enum : uint32_t {
  DTB_DATABASE_MACHINE_ATTEMPTS = 5,
  DTB_DATABASE_MACHINE_WAIT = 2000,
};

// The node's object id once a host record (class 1027) holds it; after
// each attempt that finds none a registration is asked for and the call
// waits. 1620 after five attempts.
uint32_t PrvFindDatabaseMachine(_tagGuid* objectId);

// Test seam: the wait between attempts (null restores SvcDelay).
typedef void (*DTB_MACHINE_WAIT)(uint32_t milliseconds);
void PrvSetDatabaseMachineWait(DTB_MACHINE_WAIT wait);
