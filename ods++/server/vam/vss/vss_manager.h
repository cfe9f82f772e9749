// The snapshot service requester of one job, one VSS object context or the
// root container's listing: one requester object of the platform and what
// a backup, restore or listing needs of it (writers and components, the
// selection, the volumes and snapshots, the backup components document).
// Managers share nothing with each other.
//
// Locking: one recursive mutex. The backup and snapshot steps, the path
// mapping (but MapSnapToVolume of a path outside a snapshot), the lookups,
// IsWriterSelected, IsWriterPresent and the document's getter and saver
// hold it; WaitAndCheckForAsyncOperation holds it for the whole wait, so a
// running snapshot holds up the mapping. The volume list's operations,
// FreeSnapshotSet, the service checks, SetPreviousBackupStamp,
// IsVolumeSupported, DisableWriterInstance, FindComponent, the
// partial-file calls, GetCurrentWriterMetadataDocument,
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

  // Writer listing (vss_manager_listing.cpp): a new requester, a copy
  // backup opened without a document and the writers' metadata gathered
  // for listing; in WinPE only the requester. Throws TQ::YError (CRITICAL,
  // the HRESULT, COM) of a failing call.
  void InitializeForListing();
  void InitializeForListing_Winpe();

  // Restore (vss_manager_restore.cpp). Keeps the document, selects the
  // writers of the bound objects, reads the backup mode (5128 for one it
  // does not know) and, outside WinPE, opens the restore and hands each
  // gathered writer its entries. Throws TQ::YError (CRITICAL, the HRESULT,
  // COM) of a failing call, and what CheckWriterStatus throws.
  void InitializeForRestore(const std::list<std::shared_ptr<YObject>>& objects,
                            const TQ::YString& document);
  void InitializeForRestore(const std::shared_ptr<YObject>& object, const TQ::YString& document);
  // Nothing for a writer that is never restored or a component at or below
  // one selected before.
  void AddComponentForRestore(const std::shared_ptr<YWriter>& writer,
                              const std::shared_ptr<YComponent>& component);
  void AddRestoreSubcomponent(const std::shared_ptr<YComponent>& component,
                              const TQ::YString& logicalPath, const TQ::YString& name);
  void SetAdditionalRestores(const std::shared_ptr<YWriter>& writer,
                             const std::shared_ptr<YComponent>& component);
  void SetRestoreOptions(const TQ::YWinUtil::YWinGuid& writerId, uint32_t type,
                         const TQ::YString& logicalPath, const TQ::YString& componentName,
                         const TQ::YString& options);
  void SetRestoreOptions(const std::shared_ptr<YComponent>& component, const TQ::YString& options);
  // Also kept as a restore root of the component (NewTargets).
  void AddNewTarget(const std::shared_ptr<YComponent>& component, const TQ::YString& path,
                    const TQ::YString& fileName, bool recursive, const TQ::YString& alternatePath);
  // The writers' steps, each waited for (10200 s) and their states checked.
  // PostRestore first writes a new "LastRestoreId"; its step runs only
  // after PreRestore or with selected writers.
  void PreRestore();
  void PostRestore();
  // The alternate paths given to AddNewTarget for the component.
  std::list<TQ::YString> NewTargets(const YComponent& component) const;
  // The folders of the component's files as the writer instance reports
  // them now (a restore's components carry no files); none when the
  // service no longer reports it.
  std::list<TQ::YString> ComponentFolders(const YWriter& writer, const YComponent& component);

  // Backup preparation (vss_manager_backup.cpp). The first call opens the
  // backup: context, backup state, the writers' metadata and their status;
  // later calls do nothing, also after a failure. Throws TQ::YError
  // (CRITICAL, the HRESULT, COM) of a failing call, and what
  // CheckWriterStatus throws.
  void InitializeForBackup(SNAP_MODE mode);
  // Selects the writer of a writer-bound snapshot object.
  void AddToWriterList(const std::shared_ptr<YObject>& object);
  // Adds the component unless one at or above it was added; nothing
  // without selected writers.
  void AddComponentForBackup(const std::shared_ptr<YWriter>& writer,
                             const std::shared_ptr<YComponent>& component);
  void SetBackupSucceededOrFailed(const std::shared_ptr<YWriter>& writer,
                                  const std::shared_ptr<YComponent>& component, bool succeeded);
  void SetPreviousBackupStamp(const std::shared_ptr<YComponent>& component,
                              const TQ::YString& stamp);

  // Snapshot set (vss_manager_snapshot.cpp). The volume kept once by GUID
  // path; no lock (callers add before the snapshot).
  void AddVolumeToSnapSet(const TQ::YVolume& volume);
  void AddVolumesToSnapSet(const std::list<std::shared_ptr<TQ::YFileDescriptor>>& descriptors);
  void ClearVolumeToSnapSet();
  // False without volumes (nothing asked of the service); true once the set
  // exists. A volume the provider refuses is read live. Throws TQ::YError:
  // 59 when a needed service does not start, the HRESULT of a failing step
  // (0x80042316 and 0x80042317 after their retries), 5146 on a time-out,
  // a writer's failure code (or 5139) when it failed. The set is left for
  // FreeSnapshotSet.
  bool CreateBackupSnapshot();
  // "a,-b": each service checked, those without "-" started. Throws 59.
  void CheckVssServiceList(const TQ::YString& list);
  void CheckVssService(const TQ::YString& name, bool start);
  // Throws TQ::YError (CRITICAL, 5143, info the drive-letter path) when the
  // volume's snapshot of this set is gone or not in the created state.
  void CheckSnapshotPresent(const TQ::YVolume& volume);
  void CheckAllSnapshotsPresent();
  // Acts once per snapped set; nothing without snapped volumes.
  void BackupComplete();
  // Deletes the set unless snapshots are permanent; errors are ignored.
  void FreeSnapshotSet();
  // The GUID paths of the volumes kept for the snapshot set, in order.
  std::vector<TQ::YString> GetSnapVolumes();

  // Path mapping (vss_manager_paths.cpp). Throws TQ::YError (CRITICAL, 64)
  // for a snapshot root not in the set, and what the volume and file calls
  // throw.
  TQ::YString MapVolumeToSnap(const TQ::YString& volume) const;
  TQ::YVolume MapSnapToVolume(const TQ::YString& volumePath) const;
  // Empty when the path's volume root does not occur in it.
  TQ::YString GetSnapPath(const TQ::YString& path) const;
  TQ::YString GetSnapPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor) const;
  TQ::YString GetOriginalPath(const TQ::YString& snapPath) const;
  // Below the descriptor's mount path; a path that resolves to nothing
  // readable writes the dump "kttrace_9.txt" in the log folder and throws 64.
  TQ::YString GetOriginalPath(const std::shared_ptr<TQ::YFileDescriptor>& descriptor,
                              const TQ::YString& snapPath) const;
  TQ::YVolume MapSnapPathToVolumeObject(const TQ::YString& snapPath) const;
  // Throws TQ::YError (CRITICAL, 64) for a volume without a snapshot.
  virtual int64_t GetVolumeSnapCreationTime(const TQ::YString& volume) const;
  // The snapshot root of a directory's volume (the directory itself off
  // fixed disks), from a cache of the newest 19 directories.
  TQ::YString GetCachedVolumeSnapMap(const TQ::YString& directory);
  bool IsInitializedForBackup() const { return m_bInitializedForBackup; }

  // Writer lookups: the first gathered writer of the class id (and instance
  // name, exact) or instance id. The NoException forms give an empty
  // pointer when there is none, the others throw TQ::YError (VAM_EXC, 64).
  std::shared_ptr<YWriter> FindWriterById(const TQ::YWinUtil::YWinGuid& id) const;
  std::shared_ptr<YWriter> FindWriterById(const TQ::YWinUtil::YWinGuid& id,
                                          const TQ::YString& instanceName) const;
  std::shared_ptr<YWriter> FindWriterByIdNoException(const TQ::YWinUtil::YWinGuid& id) const;
  std::shared_ptr<YWriter> FindWriterByIdNoException(const TQ::YWinUtil::YWinGuid& id,
                                                     const TQ::YString& instanceName) const;
  // Every gathered instance of the class id, in order.
  std::list<std::shared_ptr<YWriter>> FindWritersById(const TQ::YWinUtil::YWinGuid& id) const;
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

  void GatherWriterMetadata();
  void GatherWriterStatus();
  void InitializeWriterMetadata(bool forBackupOrListing);
  void ParseBackupComponentDocument();
  void InitializeWriterMetadataForRestore();
  // Throws TQ::YError when a gathered writer is in a state whose bit is set
  // in failureMask: its failure code (COM), or 5139; nothing in WinPE or
  // with configuration/ignoreWriterStatus.
  void CheckWriterStatus(const TQ::YString& caller, uint32_t failureMask);
  GUID GetWriterIdentity(YComPtr<platform::IVssExamineWriterMetadata> metadata);
  void DisableWriterInstance(const std::shared_ptr<YWriter>& writer);
  bool IsVolumeSupported(const TQ::YVolume& volume);
  void StartSnapshotSet();
  void AddVolumesToSnapSet_Internal();
  void AddVolumeToSnapSet_Internal(const TQ::YVolume& volume);
  void PrepareForBackup();
  void DoSnapshotSet();
  void SaveSnapInformation();
  void DeleteAllSnapshots();
  void BuildMountPointMap();

  platform::IVssBackupComponents* GetRequester() const { return m_pVssObject; }
  std::list<std::shared_ptr<YWriter>>& Writers() { return m_writers; }
  std::list<GUID>& SelectedWriterIds() { return m_selectedWriterIds; }
  std::list<std::shared_ptr<YComponent>>& SelectedComponents() { return m_selectedComponents; }

 private:
  // The metadata the service reports now for the writer instance; empty
  // when it reports none. Throws what the service's calls give.
  YComPtr<platform::IVssExamineWriterMetadata> CurrentWriterMetadata(const GUID& instanceId,
                                                                     const char* function) const;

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
  std::list<std::pair<std::shared_ptr<YComponent>, TQ::YString>> m_newTargets;
  bool m_bInitializedForBackup = false;
  platform::IVssBackupComponents* m_pVssObject = nullptr;
  mutable TQ::YMutex m_mutex;
};
