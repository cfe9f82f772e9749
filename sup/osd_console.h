// Operating-system layer of the event sources: console signals (SIGINT,
// SIGTERM, SIGHUP here) end the process's work through the shutdown event.
#pragma once

#include "sup/sup_types.h"

// Starts watching the console signals; 0, or 122 when the watch cannot be
// set up. A second call while watching does nothing.
SVCAPI uint32_t OsdInitializeEvents();
// Restores the signals' earlier handling and stops the watch. 0.
SVCAPI uint32_t OsdDeinitializeEvents();
