// Least form of the volume manager held by the process-global object:
// constructor, destructor and the cache counters that the memory report
// writes (nothing counts them yet).
#pragma once

#include <atomic>
#include <cstdint>

#include "sup++/core/y_base.h"

namespace TQ {

class YVolumeManager : public YBase {
 public:
  YVolumeManager() : YBase("YVolumeManager", true), m_cacheHits(0), m_cacheMisses(0) {}
  ~YVolumeManager() override {}

  YVolumeManager(const YVolumeManager&) = delete;
  YVolumeManager& operator=(const YVolumeManager&) = delete;

  uint32_t GetCacheHits() const { return m_cacheHits.load(); }
  uint32_t GetCacheMisses() const { return m_cacheMisses.load(); }

 private:
  std::atomic<uint32_t> m_cacheHits;
  std::atomic<uint32_t> m_cacheMisses;
};

}  // namespace TQ
