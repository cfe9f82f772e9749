/*
 * Keeps one driver pointer in an atomic, so threads can read and replace it.
 */
#include "ods++/server/vam/core/vam_driver.h"

#include <atomic>

namespace {
std::atomic<const TQ::YDriver*> g_driver{nullptr};
}  // namespace

const TQ::YDriver* VamDriver() { return g_driver.load(); }

void SetVamDriver(const TQ::YDriver* driver) { g_driver.store(driver); }
