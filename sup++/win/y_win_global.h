// The Windows form of the process-global object: the object that
// SvcInitializeGlobal makes. Beyond the portable part it holds the
// process's one instance of each Windows service object, a per-thread
// counter for unique stream ids, the pending-rename mutex, the operating
// system's version record and the registry that maps paths on a volume
// snapshot back to the snapshot they belong to. Code everywhere reaches it
// through SvcGetGlobal().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "sup++/core/y_global.h"
#include "sup++/core/y_qword.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_thread_data.h"
#include "sup++/win/y_cluster_api.h"
#include "sup++/win/y_fmifs_api.h"
#include "sup++/win/y_mgd_mgr.h"
#include "sup++/win/y_nt_api.h"
#include "sup++/win/y_removable_disk_util.h"
#include "sup++/win/y_short_path_manager.h"
#include "sup++/win/y_v6_api.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_volume_manager.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup++/win/y_winpe_util.h"

namespace TQ {

// The extended version record of the operating system, as Windows fills it.
struct YOsVersionInfoEx {
  uint32_t size;  // 284
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  char16_t servicePack[128];
  uint16_t servicePackMajor;
  uint16_t servicePackMinor;
  uint16_t suiteMask;
  uint8_t productType;  // 1 workstation, 2 domain controller, 3 server
  uint8_t reserved;
};
static_assert(sizeof(YOsVersionInfoEx) == 284, "the extended version record is 284 bytes");
static_assert(offsetof(YOsVersionInfoEx, servicePack) == 20, "service pack text at 20");
static_assert(offsetof(YOsVersionInfoEx, productType) == 282, "product type at 282");

class YGlobal : public YGlobalBase {
 public:
  // The base, then the members in order; the registry starts empty.
  YGlobal();
  // Empties the registry, then the members in reverse order (the
  // wrappers drop their libraries) and the base.
  ~YGlobal() override;

  // Fills the version record, sets the dump flags to 0x8002 (full memory
  // and full auxiliary state), then the base's Initialize. Throws
  // TQ::YError.
  void Initialize() override;
  // False when the process is a 32-bit process under the 64-bit emulation
  // of Windows; true when the query does not exist or says no.
  bool IsNativeProcess() const override;
  // "Volume stats:" with the volume manager's cache counters, then the
  // base report; each line only while MEMORY_INFO is enabled.
  void DumpMemoryUsage() override;

  // registry[provider][snapshotPath] = volume, under the global mutex.
  void RegisterVolumeSnapshot(const YBase* provider, const YString& snapshotPath,
                              const YVolume& volume);
  // Removes the provider and all its snapshot paths, under the global mutex;
  // an unknown provider changes nothing.
  void DeRegisterSnapshotProvider(const YBase* provider);
  // True, with the registered snapshot path in snapshotPath, when the path
  // lies on a registered snapshot: it begins (compared without case) with
  // the snapshot path and a backslash. False leaves snapshotPath unchanged.
  bool ParseSnapshotVolume(const YString& path, YString& snapshotPath);

  YMutex& GetPendingRenameMutex() { return m_pendingRenameMutex; }
  // The calling thread's counter for unique stream ids, made (0) at first
  // use.
  YQword& GetThreadCounter();
  const YOsVersionInfoEx& GetVersionInfo() const { return m_versionInfo; }

  YV6Api& GetV6Api() { return m_v6Api; }
  YNtApi& GetNtApi() { return m_ntApi; }
  YFmIfsApi& GetFmIfsApi() { return m_fmIfsApi; }
  YVdsApi& GetVdsApi() { return m_vdsApi; }
  YWinMountMgrApi& GetWinMountMgrApi() { return m_mountMgrApi; }
  YRemovableDiskUtil& GetRemovableDiskUtil() { return m_removableDiskUtil; }
  YShortPathManager& GetShortPathManager() { return m_shortPathManager; }
  YVolumeManager& GetVolumeManager() { return m_volumeManager; }
  YWinpeUtil& GetWinpeUtil() { return m_winpeUtil; }
  YMgdMgr& GetMgdMgr() { return m_mgdMgr; }
  YClusterApi& GetClusterApi() { return m_clusterApi; }

 private:
  typedef std::map<YString, YVolume> SnapshotPaths;

  YMutex m_pendingRenameMutex;
  YThreadData<YQword> m_threadCounter;
  YOsVersionInfoEx m_versionInfo;
  YV6Api m_v6Api;
  YNtApi m_ntApi;
  YFmIfsApi m_fmIfsApi;
  YVdsApi m_vdsApi;
  YWinMountMgrApi m_mountMgrApi;
  YRemovableDiskUtil m_removableDiskUtil;
  YShortPathManager m_shortPathManager;
  YVolumeManager m_volumeManager;
  YWinpeUtil m_winpeUtil;
  YMgdMgr m_mgdMgr;
  YClusterApi m_clusterApi;
  std::map<const YBase*, SnapshotPaths> m_snapshots;
};

}  // namespace TQ
