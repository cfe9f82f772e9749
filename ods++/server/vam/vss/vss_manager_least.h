// The snapshot manager until snapshots are taken: it keeps the job's
// backup level and the volumes collected for the snapshot set, and every
// path maps to itself. Its calls are counted for the job's checks.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_volume.h"

class YObject;

class YVssManager {
 public:
  enum SNAP_MODE : uint32_t {
    SNAP_MODE_FULL = 0,
    SNAP_MODE_INCREMENTAL = 1,
    SNAP_MODE_DIFFERENTIAL = 2,
    SNAP_MODE_COPY = 3
  };

  YVssManager() {}
  virtual ~YVssManager() {}

  void InitializeForListing() {}
  // The first call keeps the mode; later calls do nothing.
  void InitializeForBackup(SNAP_MODE mode);
  void AddToWriterList(const std::shared_ptr<YObject>& object) {}
  // Keeps the volume of each descriptor once.
  void AddVolumesToSnapSet(const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors);
  // False without volumes; else traces them and answers true.
  bool CreateBackupSnapshot();
  // Acts once.
  void BackupComplete();
  void LogDump(int level);

  TQ::YString GetSnapPath(const TQ::YString& path) { return path; }
  TQ::YString GetSnapPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor) {
    return descriptor->GetPath();
  }
  TQ::YString GetOriginalPath(const TQ::YString& path) { return path; }
  TQ::YString GetOriginalPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                              const TQ::YString& path) {
    return path;
  }
  void CheckSnapshotPresent(const TQ::YVolume& volume) {}
  // The volume that holds the path.
  TQ::YVolume MapSnapPathToVolumeObject(const TQ::YString& path) { return TQ::YVolume(path); }

  bool IsInitializedForBackup() const { return m_initialized; }
  SNAP_MODE GetSnapMode() const { return m_mode; }
  std::vector<TQ::YString> GetSnapVolumes();
  // Calls of BackupComplete, and how many of them acted.
  uint32_t GetBackupCompleteCalls() const { return m_completeCalls; }
  uint32_t GetBackupCompleteCount() const { return m_completed; }

 private:
  TQ::YMutex m_lock;
  bool m_initialized = false;
  SNAP_MODE m_mode = SNAP_MODE_FULL;
  std::vector<TQ::YString> m_volumes;  // GUID paths, in the order added
  uint32_t m_completeCalls = 0;
  uint32_t m_completed = 0;
};
