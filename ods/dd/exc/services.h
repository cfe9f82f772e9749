// The Windows services the storage-group agent watches and drives: the
// information store (message 0x1F0004) and the MTA (0x1F0005), named by
// the texts of the object data stream catalogue. Polls run on the service
// clock (platform/service_table.h), so tests take no time.
#pragma once

#include <cstdint>

enum : uint32_t {
  EX2_STORE_SERVICE = 0x1F0004,
  EX2_MTA_SERVICE = 0x1F0005,
  EX2_POLL_MS = 250,
  EX2_START_WAIT_MS = 60000,
  EX2_STOP_WAIT_MS = 30000,
};

// True when the local information store runs; false when the manager or
// the service cannot be opened.
bool Ex2IsStoreRunning();
// The state (1-7) of the service on machine (empty: this one). 3211 when
// the manager cannot be opened, 3210 the service, 3208 the status.
uint32_t Ex2QueryService(const char* machine, uint32_t serviceId, uint32_t* state);
// Starts the service unless it runs, then polls while start-pending: 3212
// when refused, 112 when still pending after 60 s.
uint32_t Ex2StartService(const char* machine, uint32_t serviceId);
// Stops the service unless stopped, then polls while stop-pending: the
// mapped error of a refused control, 109 when still pending after 30 s.
uint32_t Ex2StopService(const char* machine, uint32_t serviceId);
const char* Ex2ServiceStateText(uint32_t state);
