// The job context the agent creates: the platform-neutral job with the
// job's snapshot requester, the map of where each volume is mounted, the
// cluster manager for cluster shared volumes and the change-journal
// statistics. A backup is refused while Windows runs in directory
// services restore mode.
//
// Locking: InitializeForBackup holds the job lock for its whole run; the
// mount-point map and the statistics are copied under it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "ods++/server/vam/core/win/y_cluster_manager.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/text/y_string.h"

class YJobContext : public YJobContextBase {
 public:
  // The task may be null: such a context selects every object.
  YJobContext(_tagODSTSK* task, INIT_LEVEL level);
  // Deinitialize while still this class (a TQ::YError is dropped).
  ~YJobContext() override;

  // The selected objects' contexts, the mount-point map, each object's
  // writer registered with its manager and each manager initialised for
  // the job's level, then BackupInitialize.
  void InitializeForBackup() override;
  // TQ::YError 12013 (CRITICAL) in directory services restore mode, before
  // any object is told; then the base step, then (with a task) each
  // object's include volumes added to its snapshot set.
  void BackupInitialize() override;
  // The base step, then SnapVolumes.
  void BackupBegin() override;
  // Completes the snapshot backup (once), then the base step.
  void BackupEnd() override;
  void LogDump(int level) override;
  // With a task: takes the snapshot and runs each object's PostSnap; a
  // failed snapshot ends it quietly.
  void SnapVolumes() override;
  virtual YVssManager& VssMgr() { return m_vssManager; }

  // Sets the entry of mountPath to volume (replacing one) and traces the map.
  void AddMountPoint(const TQ::YString& volume, const TQ::YString& mountPath);
  std::map<TQ::YString, TQ::YString> GetMountPointMap();
  void SetUsnStats(const TQ::YString& volume, const std::pair<int64_t, int64_t>& values,
                   int64_t value);
  void GetUsnStats(TQ::YString& volume, std::pair<int64_t, int64_t>& values, int64_t& value);

  YClusterManager& GetClusterManager() { return m_clusterManager; }

 protected:
  // 0 without a task; else the level bits (0x1C00) of the job flags: 0x400
  // incremental, 0x800 differential, anything else full.
  YVssManager::SNAP_MODE GetSnapModeFromJob();
  // Every mount path of every volume of the machine.
  void BuildMountPointMap();

 private:
  // The manager that serves the object: its own for a VSS object.
  YVssManager& ManagerFor(const std::shared_ptr<YObject>& object);

  YClusterManager m_clusterManager;
  YVssManager m_vssManager;
  std::map<TQ::YString, TQ::YString> m_mountPointMap;
  TQ::YString m_usnVolume;
  std::pair<int64_t, int64_t> m_usnValues;
  int64_t m_usnValue;
};
