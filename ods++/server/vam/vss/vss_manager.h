// The snapshot service requester of one job, one VSS object context or the
// root container's listing: one requester object of the platform and what
// a backup, restore or listing needs of it (writers and components, the
// selection, the volumes and snapshots, the backup components document).
// Managers share nothing with each other.
//
// Locking: one recursive mutex. The lookups, IsWriterSelected,
// IsWriterPresent and the document's getter and saver hold it;
// WaitAndCheckForAsyncOperation holds it for the whole wait. FindComponent,
// the partial-file calls, GetCurrentWriterMetadataDocument,
// LogWriterComponentFailure and LogDump take no lock: their callers run
// where the lists do not change.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ods++/server/vam/vss/vss_component.h"
#include "ods++/server/vam/vss/vss_writer.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_base.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_win_guid.h"

class YObject;

class YVssManager : public TQ::YBase {
 public:
  enum SNAP_MODE : uint32_t {
    SNAP_MODE_FULL = 0,
    SNAP_MODE_INCREMENTAL = 1,
    SNAP_MODE_DIFFERENTIAL = 2,
    SNAP_MODE_COPY = 3
  };

  // Creates the requester object; throws TQ::YError (CRITICAL, the HRESULT,
  // COM) when the platform refuses one, and what loading the library throws.
  YVssManager();
  // Deinitialize, then the members.
  ~YVssManager() override;
  YVssManager(const YVssManager&) = delete;
  YVssManager& operator=(const YVssManager&) = delete;

  // Leaves the process's snapshot registry, empties the writers, volumes
  // and selections, frees the snapshot set and releases the requester.
  // Raises nothing of its own.
  void Deinitialize();

  SNAP_MODE GetSnapMode() const { return m_snapMode; }
  const std::map<TQ::YString, TQ::YString>& GetMountPointMap() const { return m_mountPointMap; }

  // Until snapshots are taken (vss_manager_least.cpp).
  void InitializeForListing();
  // The first call keeps the mode; later calls do nothing.
  void InitializeForBackup(SNAP_MODE mode);
  void AddToWriterList(const std::shared_ptr<YObject>& object);
  // Keeps the volume of each descriptor once.
  void AddVolumesToSnapSet(const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors);
  // False without volumes; else traces them and answers true.
  bool CreateBackupSnapshot();
  // Acts once.
  void BackupComplete();
  void FreeSnapshotSet();
  // The path itself.
  TQ::YString GetSnapPath(const TQ::YString& path);
  TQ::YString GetSnapPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor);
  TQ::YString GetOriginalPath(const TQ::YString& path);
  TQ::YString GetOriginalPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                              const TQ::YString& path);
  void CheckSnapshotPresent(const TQ::YVolume& volume);
  // The volume that holds the path.
  TQ::YVolume MapSnapPathToVolumeObject(const TQ::YString& path);
  bool IsInitializedForBackup() const { return m_bInitializedForBackup; }
  // The GUID paths of the volumes kept for the snapshot set, in order.
  std::vector<TQ::YString> GetSnapVolumes();
  // Calls of BackupComplete, and how many of them acted.
  uint32_t GetBackupCompleteCalls() const { return m_backupCompleteCalls; }
  uint32_t GetBackupCompleteCount() const { return m_backupCompleted; }

  // Writer lookups: the first gathered writer of the class id (and instance
  // name, exact) or instance id. The NoException forms give an empty
  // pointer when there is none, the others throw TQ::YError (VAM_EXC, 64).
  std::shared_ptr<YWriter> FindWriterById(const TQ::YWinUtil::YWinGuid& id) const;
  std::shared_ptr<YWriter> FindWriterById(const TQ::YWinUtil::YWinGuid& id,
                                          const TQ::YString& instanceName) const;
  std::shared_ptr<YWriter> FindWriterByIdNoException(const TQ::YWinUtil::YWinGuid& id) const;
  std::shared_ptr<YWriter> FindWriterByIdNoException(const TQ::YWinUtil::YWinGuid& id,
                                                     const TQ::YString& instanceName) const;
  std::shared_ptr<YWriter> FindWriterByInstanceId(const TQ::YWinUtil::YWinGuid& instanceId) const;
  std::shared_ptr<YWriter> FindWriterByInstanceIdNoException(
      const TQ::YWinUtil::YWinGuid& instanceId) const;
  // Whether the class id was selected for the job; the null GUID throws
  // TQ::YError (CRITICAL, 36).
  bool IsWriterSelected(const GUID& id) const;

  // The component's partial files in the backup components document.
  // Throw TQ::YError: CRITICAL with the HRESULT (COM) of a failing call,
  // CRITICAL 36 when the document does not hold the component.
  uint32_t GetPartialFileCount(const std::shared_ptr<YComponent>& component) const;
  void GetPartialFileInformation(const std::shared_ptr<YComponent>& component, uint32_t index,
                                 TQ::YString& path, TQ::YString& fileName, TQ::YString& ranges,
                                 TQ::YString& metadata) const;
  // The writer's metadata document; empty (and traced) when the service
  // no longer reports the writer.
  TQ::YString GetCurrentWriterMetadataDocument(const std::shared_ptr<YWriter>& writer) const;
  // Asks the service for the backup components document and keeps it (the
  // kept one stays when none comes back); returns the kept document.
  TQ::YString SaveBackupComponentsDocument();
  TQ::YString GetCurrentBackupComponentsDocument() const;

  // The manager's state at a trace level below 500 that is switched on.
  void LogDump(int level);

 protected:
  void InitializeVariables();
  // Polls the request once a second until it ends or seconds polls have
  // passed (then cancels it). Throws TQ::YError: its HRESULT when a poll
  // fails or the request fails; 66 (own code) when it was cancelled; 5146
  // (COM) on the time-out.
  void WaitAndCheckForAsyncOperation(platform::IVssAsync* async, const TQ::YString& request,
                                     uint32_t seconds);
  bool IsWriterPresent(const GUID& id) const;
  // The document's entry of the component (class id, name and logical path
  // equal byte for byte); throws as GetPartialFileCount.
  void FindComponent(const std::shared_ptr<YComponent>& component,
                     YComPtr<platform::IVssComponent>& found) const;
  TQ::YString GetWriterStatusString(uint32_t state) const;
  // Traces the failure messages of the writer instance's components in the
  // document. Throws as GetPartialFileCount, and 64 when VAM_VSS is on and
  // the writer is not among the gathered ones.
  void LogWriterComponentFailure(const GUID* writerId, const GUID* instanceId) const;

  platform::IVssBackupComponents* GetRequester() const { return m_pVssObject; }
  std::list<std::shared_ptr<YWriter>>& Writers() { return m_writers; }
  std::list<GUID>& SelectedWriterIds() { return m_selectedWriterIds; }
  std::list<std::shared_ptr<YComponent>>& SelectedComponents() { return m_selectedComponents; }

 private:
  std::list<std::shared_ptr<YWriter>> m_writers;
  GUID m_snapshotSetID{};
  std::list<GUID> m_selectedWriterIds;
  std::list<std::shared_ptr<YComponent>> m_selectedComponents;
  SNAP_MODE m_snapMode = SNAP_MODE_FULL;
  TQ::YString m_backupComponentDocument;
  std::map<TQ::YString, TQ::YString> m_volumeToSnapMap;
  std::map<TQ::YString, GUID> m_volumeToSnapshotIdMap;
  std::map<TQ::YString, TQ::YVolume> m_snapToVolumeMap;
  std::map<TQ::YString, int64_t> m_snapCreationTimeMap;
  uint32_t m_snapVolumeCount = 0;
  std::map<TQ::YString, TQ::YString> m_mountPointMap;
  std::list<TQ::YVolume> m_volumes;
  std::list<std::pair<TQ::YString, TQ::YString>> m_dirtoSnapPathCache;
  bool m_bPreRestored = false;
  bool m_bInitializedForBackup = false;
  platform::IVssBackupComponents* m_pVssObject = nullptr;
  mutable TQ::YMutex m_mutex;
  // Until snapshots are taken: calls of BackupComplete and those that acted.
  uint32_t m_backupCompleteCalls = 0;
  uint32_t m_backupCompleted = 0;
};
