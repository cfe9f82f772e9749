// The process-wide cache of volume contexts: a path becomes its volume key
// (the volume GUID path; the volume part for a remote drive or a
// registered snapshot), and a key's context is handed out again while it
// is younger than 30 seconds. A volume arrival or removal (support event
// 0x40002) empties the cache; handles keep the contexts they hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_volume.h"

namespace TQ {

class YVolumeManager : public YBase {
 public:
  YVolumeManager();
  ~YVolumeManager() override;

  YVolumeManager(const YVolumeManager&) = delete;
  YVolumeManager& operator=(const YVolumeManager&) = delete;

  // Throws (CRITICAL, 36) "Empty volume path specified" for "", and the
  // errors of the key and of loading (the half-loaded context then leaves
  // the cache).
  std::shared_ptr<YVolumeCtx> GetVolumeContext(const YString& path);
  // A kernel path (device or link name, then a path) under its volume's
  // primary mount path, with the long-path prefix; (CRITICAL, 36) when no
  // cached volume knows it.
  YString GetPrimaryMountPathFromKernelPath(const YString& path);

  // Contexts handed out again and contexts made: the memory report's
  // counters.
  uint32_t GetCacheHits() const { return m_cacheHits.load(); }
  uint32_t GetCacheMisses() const { return m_cacheMisses.load(); }

 protected:
  YString GetPathInfo(const YString& path, uint32_t& driveType, bool& onSnapshot);
  void LoadVolumeInfo(YVolumeCtx& ctx);
  void LoadPlexes(YVolumeCtx& ctx);
  void LoadMountPaths(YVolumeCtx& ctx);
  void LoadKernelPaths(YVolumeCtx& ctx);
  bool ResetVolumeMap();

 private:
  std::map<YString, std::shared_ptr<YVolumeCtx>> m_cache;
  YMutex m_mutex;
  std::atomic<uint32_t> m_cacheHits;
  std::atomic<uint32_t> m_cacheMisses;
  YEvent m_volumeEvent;  // last: no event reaches a half-made manager
};

}  // namespace TQ
