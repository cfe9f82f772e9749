#include "peer/peer_client.h"

#include <chrono>

#include "sup/connection_manager.h"
#include "sup/service_control.h"
#include "sup/status.h"
#include "sup/work_pool.h"

uint32_t PeerOpen(const char* target, uint64_t* conn) {
  return SvcAllocateConnectionByString(target, "ktspeer", 0, conn);
}

uint32_t PeerPing(uint64_t conn, double* roundTripMs) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status = SvcPing(conn);
  const auto end = std::chrono::steady_clock::now();
  if (roundTripMs) *roundTripMs = std::chrono::duration<double, std::milli>(end - start).count();
  return status;
}

uint32_t PeerClose(uint64_t conn) {
  uint64_t work = 0;
  uint32_t status = SvcReleaseConnectionDetached(conn, &work);
  if (status == SVC_OK && work != 0) status = SvcWaitForWorkToComplete(&work);
  return status;
}
