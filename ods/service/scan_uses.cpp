/*
 * Keeps a locked table that decides which caller frees a scan. Claim and release of a claim
 * bracket a command, while ScanUseMarkReleased turns away new claims and hands the freeing to
 * exactly one side. Suppose a scan is claimed and then marked: the mark returns false and
 * releasing becomes 1, ScanUseRelease returns true to the claimant, and its ScanUseFreed brings
 * releasing back to 0 and wakes the waiters.
 */
#include "ods/service/scan_uses.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

enum : uint32_t { kNotReady = 8, kInUse = 83 };

struct ScanUse {
  bool claimed = false;
  // Atomic because a claimant polls it through ScanClaim without taking the table's lock.
  std::atomic<bool> released{false};
};

// The lock is held only to look at and change the table, never across a
// driver call or a wait for a pin.
struct ScanUses {
  std::mutex lock;
  std::condition_variable freed;
  std::map<uint64_t, ScanUse> uses;  // node-based: a claim's flag stays put
  uint32_t releasing = 0;            // marked released, not freed yet
};

ScanUses& Table() {
  static ScanUses table;
  return table;
}

}  // namespace

void ScanUseAdd(uint64_t handle) {
  ScanUses& table = Table();
  std::lock_guard<std::mutex> held(table.lock);
  table.uses[handle];
}

void ScanUseForget(uint64_t handle) {
  ScanUses& table = Table();
  std::lock_guard<std::mutex> held(table.lock);
  table.uses.erase(handle);
}

uint32_t ScanUseClaim(uint64_t handle, ScanClaim* claim) {
  ScanUses& table = Table();
  std::lock_guard<std::mutex> held(table.lock);
  auto found = table.uses.find(handle);
  // Released is tested before claimed, so a scan on its way out answers 8 even while a command
  // still has it.
  if (found == table.uses.end() || found->second.released) return kNotReady;
  if (found->second.claimed) return kInUse;
  found->second.claimed = true;
  claim->handle = handle;
  claim->released = &found->second.released;
  return 0;
}

bool ScanUseRelease(const ScanClaim& claim) {
  ScanUses& table = Table();
  std::lock_guard<std::mutex> held(table.lock);
  auto found = table.uses.find(claim.handle);
  if (found == table.uses.end()) return false;
  found->second.claimed = false;
  return found->second.released;
}

bool ScanUseMarkReleased(uint64_t handle) {
  ScanUses& table = Table();
  std::lock_guard<std::mutex> held(table.lock);
  auto found = table.uses.find(handle);
  if (found == table.uses.end() || found->second.released) return false;
  found->second.released = true;
  // Counted even when a claimant will do the freeing, so that waiters wait for that too.
  ++table.releasing;
  return !found->second.claimed;
}

void ScanUseFreed(uint64_t handle) {
  ScanUses& table = Table();
  std::lock_guard<std::mutex> held(table.lock);
  auto found = table.uses.find(handle);
  if (found == table.uses.end()) return;
  // Only marked scans were counted, so only they are taken off.
  if (found->second.released) --table.releasing;
  table.uses.erase(found);
  table.freed.notify_all();
}

void ScanUseWaitForReleases() {
  ScanUses& table = Table();
  std::unique_lock<std::mutex> held(table.lock);
  table.freed.wait(held, [&] { return table.releasing == 0; });
}
