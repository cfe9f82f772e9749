// Who is using a scan record. A command claims the scan for the time it
// talks to the class driver; a release (the client's, a lost connection's,
// the service's stop) that finds the scan claimed only marks it, and the
// claimant frees it when it lets go. So the driver's scan is never closed
// under a running read, and it is closed and freed once.
#pragma once

#include <atomic>
#include <cstdint>

// The state of one claimed scan; released turns true when a release has
// marked the scan, so that a long read can stop early.
struct ScanClaim {
  uint64_t handle = 0;
  const std::atomic<bool>* released = nullptr;
};

// Records a new scan (before it is made ready).
void ScanUseAdd(uint64_t handle);
// Forgets a scan whose allocation failed.
void ScanUseForget(uint64_t handle);
// Claims the scan for one command: 0, 83 while another command has it, 8
// once it is being released (or is unknown).
uint32_t ScanUseClaim(uint64_t handle, ScanClaim* claim);
// Lets go of the claim; true when a release came meanwhile and the caller
// must now free the scan (after returning its own pin).
bool ScanUseRelease(const ScanClaim& claim);
// Marks the scan released; true when the caller must free it now, false
// when it is claimed (its claimant frees it) or already being released.
bool ScanUseMarkReleased(uint64_t handle);
// Called once the scan's record is freed.
void ScanUseFreed(uint64_t handle);
// Waits until every scan marked released is freed, by its releaser or its
// claimant.
void ScanUseWaitForReleases();
