// Connection clean-up: what a connection holds in the catalog (its login,
// object locks, open hives and record hives, server views and cursors) is
// let go when the connection goes (support event 0x3000F), at its logout
// and at shutdown.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"

// Start-up step 12: the handler of the connection events (group 3).
uint32_t PrvInitConnectionManager(uint64_t profile);
// Logs out every connection record, then releases the handler. 0.
uint32_t PrvDeinitConnectionManager();
void PrvConnectionEventHandler(uint32_t eventId, _tagVariant* data, _tagVariant* context);
// Logs out a peer's connection (server side) that carries a user login.
void PrvLogoutConnection(uint64_t connection);
// The connection's locks, then every hive, record hive, view and cursor it
// owns. REQUIRES: the catalog lock. 0.
uint32_t PrvReleaseConnectionResources(uint64_t connection);
