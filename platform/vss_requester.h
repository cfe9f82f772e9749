// The snapshot service's requester of the emulated machine: a scripted
// fixture in the machine root ("vss/", docs/vss_fixture.md has its whole
// form) behind the requester interfaces. "vssapi.dll" hands out the
// requester object; every interface below is one of the fixture's objects,
// each with its own reference count.
//
// The fixture is read at its first use after the machine root changes or
// ReloadVssFixture. Each call goes to "vss/calls" as one line, its name
// ("Interface::Method") and its arguments, and its result is the call's
// next HRESULT of "vss/script.ini" (0 when none is scripted). A call that
// fails hands nothing out. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/types.h"

namespace platform {

// Status values of an asynchronous request (QueryStatus).
constexpr HRESULT VSS_S_ASYNC_PENDING = 0x00042309;
constexpr HRESULT VSS_S_ASYNC_FINISHED = 0x0004230A;
constexpr HRESULT VSS_S_ASYNC_CANCELLED = 0x0004230B;
// Failures of the snapshot calls.
constexpr HRESULT VSS_E_BAD_STATE = HRESULT(0x80042301);
constexpr HRESULT VSS_E_INVALID_XML_DOCUMENT = HRESULT(0x80042311);
constexpr HRESULT VSS_E_OBJECT_NOT_FOUND = HRESULT(0x80042308);
constexpr HRESULT VSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER = HRESULT(0x8004230E);
constexpr HRESULT VSS_E_UNEXPECTED_PROVIDER_ERROR = HRESULT(0x8004230F);
constexpr HRESULT VSS_E_SNAPSHOT_SET_IN_PROGRESS = HRESULT(0x80042316);
constexpr HRESULT VSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED = HRESULT(0x80042317);

// The snapshot providers' ids: the software provider, and the CSV provider
// that serves the same volumes.
extern const GUID kVssSoftwareProvider;
extern const GUID kVssCsvProvider;

// Interface ids the fixture's QueryInterface knows besides IUnknown's.
extern const GUID IID_IVssExamineWriterMetadataEx;
extern const GUID IID_IVssComponentEx;
extern const GUID IID_IVssBackupComponentsEx;

class IVssAsync : public IUnknown {
 public:
  virtual HRESULT Cancel() = 0;
  // The request's status into *status; reserved may be null.
  virtual HRESULT QueryStatus(HRESULT* status, int32_t* reserved) = 0;
};

class IVssWMFiledesc : public IUnknown {
 public:
  virtual HRESULT GetPath(BSTR* path) = 0;
  virtual HRESULT GetFilespec(BSTR* fileSpec) = 0;
  virtual HRESULT GetRecursive(bool* recursive) = 0;
  virtual HRESULT GetBackupTypeMask(uint32_t* mask) = 0;
};

class IVssWMDependency : public IUnknown {
 public:
  virtual HRESULT GetWriterId(GUID* writerId) = 0;
  virtual HRESULT GetLogicalPath(BSTR* logicalPath) = 0;
  virtual HRESULT GetComponentName(BSTR* name) = 0;
};

// A component's information block; freed with FreeComponentInfo.
struct VssComponentInfo {
  uint32_t type;  // 1 database, 2 file group
  BSTR logicalPath;
  BSTR componentName;
  BSTR caption;
  bool restoreMetadata;
  bool notifyOnBackupComplete;
  bool selectable;
  bool selectableForRestore;
  uint32_t componentFlags;
  uint32_t fileCount;
  uint32_t databases;
  uint32_t logFiles;
  uint32_t dependencies;
};

class IVssWMComponent : public IUnknown {
 public:
  virtual HRESULT GetComponentInfo(VssComponentInfo** info) = 0;
  virtual HRESULT FreeComponentInfo(VssComponentInfo* info) = 0;
  virtual HRESULT GetFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetDatabaseFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetDatabaseLogFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetDependency(uint32_t index, IVssWMDependency** dependency) = 0;
};

// One writer's metadata.
class IVssExamineWriterMetadata : public IUnknown {
 public:
  virtual HRESULT GetIdentity(GUID* instanceId, GUID* writerId, BSTR* writerName, uint32_t* usage,
                              uint32_t* source) = 0;
  virtual HRESULT GetFileCounts(uint32_t* includes, uint32_t* excludes, uint32_t* components) = 0;
  virtual HRESULT GetExcludeFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetComponent(uint32_t index, IVssWMComponent** component) = 0;
  virtual HRESULT GetRestoreMethod(uint32_t* method, BSTR* service, BSTR* userProcedure,
                                   uint32_t* writerRestore, bool* rebootRequired,
                                   uint32_t* mappings) = 0;
  virtual HRESULT GetBackupSchema(uint32_t* schema) = 0;
  virtual HRESULT SaveAsXML(BSTR* xml) = 0;
};

class IVssExamineWriterMetadataEx : public IVssExamineWriterMetadata {
 public:
  virtual HRESULT GetIdentityEx(GUID* instanceId, GUID* writerId, BSTR* writerName,
                                BSTR* instanceName, uint32_t* usage, uint32_t* source) = 0;
};

// One component of the backup components document.
class IVssComponent : public IUnknown {
 public:
  virtual HRESULT GetLogicalPath(BSTR* logicalPath) = 0;
  virtual HRESULT GetComponentType(uint32_t* type) = 0;
  virtual HRESULT GetComponentName(BSTR* name) = 0;
  virtual HRESULT GetBackupMetadata(BSTR* metadata) = 0;
  virtual HRESULT GetPartialFileCount(uint32_t* count) = 0;
  virtual HRESULT GetPartialFile(uint32_t index, BSTR* path, BSTR* fileName, BSTR* ranges,
                                 BSTR* metadata) = 0;
  virtual HRESULT GetPreRestoreFailureMsg(BSTR* message) = 0;
  virtual HRESULT GetPostRestoreFailureMsg(BSTR* message) = 0;
};

class IVssComponentEx : public IVssComponent {
 public:
  virtual HRESULT GetPrepareForBackupFailureMsg(BSTR* message) = 0;
  virtual HRESULT GetPostSnapshotFailureMsg(BSTR* message) = 0;
};

// One writer's entry of the backup components document.
class IVssWriterComponentsExt : public IUnknown {
 public:
  virtual HRESULT GetComponentCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterInfo(GUID* instanceId, GUID* writerId) = 0;
  virtual HRESULT GetComponent(uint32_t index, IVssComponent** component) = 0;
};

// A snapshot's properties; its texts are COM strings, freed with
// VssFreeSnapshotProperties.
struct VSS_SNAPSHOT_PROP {
  GUID m_SnapshotId;
  GUID m_SnapshotSetId;
  int32_t m_lSnapshotsCount;
  char16_t* m_pwszSnapshotDeviceObject;  // "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN"
  char16_t* m_pwszOriginalVolumeName;    // "\\?\Volume{...}\"
  char16_t* m_pwszOriginatingMachine;
  char16_t* m_pwszServiceMachine;
  char16_t* m_pwszExposedName;
  char16_t* m_pwszExposedPath;
  GUID m_ProviderId;
  int32_t m_lSnapshotAttributes;
  int64_t m_tsCreationTimestamp;
  uint32_t m_eStatus;
};
void VssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* properties);

// Object types of Query and DeleteSnapshots.
constexpr uint32_t VSS_OBJECT_NONE = 1;
constexpr uint32_t VSS_OBJECT_SNAPSHOT_SET = 2;
constexpr uint32_t VSS_OBJECT_SNAPSHOT = 3;
// The only status of a usable snapshot.
constexpr uint32_t VSS_SS_CREATED = 12;

struct VSS_OBJECT_PROP {
  uint32_t Type;  // VSS_OBJECT_SNAPSHOT
  VSS_SNAPSHOT_PROP Snap;
};

class IVssEnumObject : public IUnknown {
 public:
  // Up to count objects into objects; S_FALSE (1) when fewer were left.
  virtual HRESULT Next(uint32_t count, VSS_OBJECT_PROP* objects, uint32_t* fetched) = 0;
};

class IVssBackupComponents : public IUnknown {
 public:
  virtual HRESULT InitializeForBackup(BSTR xml) = 0;
  virtual HRESULT SetContext(int32_t context) = 0;
  virtual HRESULT SetBackupState(bool selectComponents, bool bootableSystemState,
                                 uint32_t backupType, bool partialFileSupport) = 0;
  virtual HRESULT DisableWriterInstances(const GUID* instanceIds, uint32_t count) = 0;
  virtual HRESULT SetBackupSucceeded(const GUID& instanceId, const GUID& writerId, uint32_t type,
                                     const char16_t* logicalPath, const char16_t* name,
                                     bool succeeded) = 0;
  virtual HRESULT SetPreviousBackupStamp(const GUID& writerId, uint32_t type,
                                         const char16_t* logicalPath, const char16_t* name,
                                         const char16_t* stamp) = 0;
  virtual HRESULT IsVolumeSupported(const GUID& providerId, const char16_t* volumeName,
                                    int32_t* supported) = 0;
  virtual HRESULT GetWriterStatusCount(uint32_t* count) = 0;
  // One writer's state after the last step; *name is the caller's to free.
  virtual HRESULT GetWriterStatus(uint32_t index, GUID* instanceId, GUID* writerId, BSTR* name,
                                  uint32_t* state, HRESULT* failure) = 0;
  virtual HRESULT StartSnapshotSet(GUID* snapshotSetId) = 0;
  virtual HRESULT AddToSnapshotSet(const char16_t* volumeName, const GUID& providerId,
                                   GUID* snapshotId) = 0;
  virtual HRESULT PrepareForBackup(IVssAsync** async) = 0;
  // Takes the set's snapshots at the call; the request then answers its
  // scripted polls.
  virtual HRESULT DoSnapshotSet(IVssAsync** async) = 0;
  virtual HRESULT BackupComplete(IVssAsync** async) = 0;
  virtual HRESULT Query(const GUID& queriedId, uint32_t queriedType, uint32_t returnedType,
                        IVssEnumObject** objects) = 0;
  virtual HRESULT GetSnapshotProperties(const GUID& snapshotId, VSS_SNAPSHOT_PROP* properties) = 0;
  virtual HRESULT DeleteSnapshots(const GUID& sourceId, uint32_t sourceType, bool force,
                                  int32_t* deleted, GUID* nondeleted) = 0;

  virtual HRESULT GatherWriterMetadata(IVssAsync** async) = 0;
  virtual HRESULT GatherWriterStatus(IVssAsync** async) = 0;
  virtual HRESULT GetWriterMetadataCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterMetadata(uint32_t index, GUID* instanceId,
                                    IVssExamineWriterMetadata** metadata) = 0;
  // Adds a component of a gathered writer instance to the document.
  virtual HRESULT AddComponent(const GUID& instanceId, const GUID& writerId, uint32_t type,
                               const char16_t* logicalPath, const char16_t* name) = 0;
  virtual HRESULT GetWriterComponentsCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterComponents(uint32_t index, IVssWriterComponentsExt** components) = 0;
  // The backup components document.
  virtual HRESULT SaveAsXML(BSTR* xml) = 0;

  // Restore: the document's writer entries become those of
  // GetWriterComponents; the selections, options and targets are recorded.
  virtual HRESULT InitializeForRestore(BSTR xml) = 0;
  virtual HRESULT SetSelectedForRestore(const GUID& writerId, uint32_t type,
                                        const char16_t* logicalPath, const char16_t* name,
                                        bool selected) = 0;
  virtual HRESULT AddRestoreSubcomponent(const GUID& writerId, uint32_t type,
                                         const char16_t* logicalPath, const char16_t* name,
                                         const char16_t* subLogicalPath, const char16_t* subName,
                                         bool repair) = 0;
  virtual HRESULT SetAdditionalRestores(const GUID& writerId, uint32_t type,
                                        const char16_t* logicalPath, const char16_t* name,
                                        bool additional) = 0;
  virtual HRESULT SetRestoreOptions(const GUID& writerId, uint32_t type,
                                    const char16_t* logicalPath, const char16_t* name,
                                    const char16_t* options) = 0;
  virtual HRESULT AddNewTarget(const GUID& writerId, uint32_t type, const char16_t* logicalPath,
                               const char16_t* name, const char16_t* path, const char16_t* fileName,
                               bool recursive, const char16_t* alternatePath) = 0;
  virtual HRESULT PreRestore(IVssAsync** async) = 0;
  virtual HRESULT PostRestore(IVssAsync** async) = 0;
};

// The extended requester (QueryInterface IID_IVssBackupComponentsEx).
class IVssBackupComponentsEx : public IVssBackupComponents {
 public:
  virtual HRESULT SetSelectedForRestoreEx(const GUID& writerId, uint32_t type,
                                          const char16_t* logicalPath, const char16_t* name,
                                          bool selected, const GUID& instanceId) = 0;
};

// The entry points of "vssapi.dll": a new requester object (one reference)
// or the scripted failure. The older name serves the older systems.
HRESULT CreateVssBackupComponentsInternal(IVssBackupComponents** requester);
HRESULT CreateVssBackupComponents(IVssBackupComponents** requester);

// For tests: the fixture is read again at its next use and its turns start
// from the beginning; "vss/calls" is left alone.
void ReloadVssFixture();
// The recorded calls in order.
std::vector<std::string> VssCalls();
// Objects of the fixture not yet released.
uint32_t LiveVssObjects();

}  // namespace platform
