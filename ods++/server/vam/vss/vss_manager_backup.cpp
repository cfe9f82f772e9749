// The snapshot manager's backup preparation: opening the backup, choosing
// the writers that take part, the writer status check that ends every
// step, and the components' backup results.
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/object/y_object_info.h"
#include "ods++/server/vam/vss/vss_api.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/os_version.h"
#include "sup/service/service_functions.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_manager_backup.cpp";
const char kPrefix[] = "YVssManager ";
constexpr uint32_t kWriterFailed = 5139;
// Counted in bytes of UTF-16 text, two per character, so a document of up to 524288 characters is
// still logged.
constexpr uint32_t kLargestLoggedDocument = 1048576;
constexpr uint32_t kNotIgnoredWriterFlag = 0x8;
// Passed as the number of one-second polls; a status query gets one minute, while the metadata
// gathering below gets 900 polls, a quarter of an hour.
constexpr uint32_t kGatherStatusSeconds = 60;
constexpr uint32_t kGatherMetadataSeconds = 900;
constexpr int32_t kAppRollbackContext = 9;
const char kExchangeReplicaWriter[] = "Microsoft Exchange Replica Writer";

// Callers hand in their own __LINE__ and function name, so the error points at the failing step
// and not at this wrapper.
void Check(platform::HRESULT result, uint32_t line, const char* function) {
  VssCheck(result, line, kSource, function);
}

TQ::YString WriterText(const YWriter& writer) {
  return writer.m_writerName + " " + writer.m_writerId.GetString();
}

// Whether the class catalogue keeps this unselected writer enabled.
bool IsKeptUnselected(const TQ::YWinUtil::YWinGuid& writerId) {
  // A missing manager, a missing class factory and an error from the lookup all count as "not
  // kept", so the caller then disables the writer.
  try {
    if (!VamManager || !VamManager->GetClassFactory()) return false;
    const std::shared_ptr<YObjectInfo> entry = VamManager->GetClassFactory()->FindObject(writerId);
    return entry && (entry->m_objectFlags & kNotIgnoredWriterFlag) != 0;
  } catch (const TQ::YError&) {
    return false;
  }
}

// The service checks written when a writer failed.
void LogServiceState(const char* service, uint32_t level, const char* notInstalled,
                     const char* notRunning) {
  // The running check is reached only for an installed service, so a call writes one line at most,
  // and none when the service runs.
  if (!SvcIsServiceInstalled(nullptr, service))
    TQ::ClassTrace(level, kPrefix, notInstalled);
  else if (!SvcIsServiceRunning(nullptr, service))
    TQ::ClassTrace(level, kPrefix, notRunning);
}

}  // namespace

// The steps run in the order the service demands: open the backup, set context and state, gather
// metadata, sort the writers, check them. The writers must have been selected with AddToWriterList
// before this call, because InitializeWriterMetadata decides from that selection which ones to
// disable. The lock is taken again by the nested steps, which works because the mutex is
// recursive.
void YVssManager::InitializeForBackup(SNAP_MODE mode) {
  static const char kFunction[] = "YVssManager::InitializeForBackup";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (m_bInitializedForBackup) return;
  m_bInitializedForBackup = true;
  m_snapMode = mode;
  static const char* const kModeLines[] = {"Initializing for backup - full snap mode",
                                           "Initializing for backup - incremental snap mode",
                                           "Initializing for backup - differential snap mode"};
  // The table has three entries and copy mode is 3, so the bound keeps the index inside it; a copy
  // backup shows up only through its SetBackupState line.
  if (mode < 3) TQ::ClassTrace(VAM_VSS, kPrefix, kModeLines[mode]);
  // The constructor already made a requester; a new one is needed only when the pointer is null,
  // as after Deinitialize has released it.
  if (!m_pVssObject) Check(YVssApi().CreateVssBackupComponents(&m_pVssObject), __LINE__, kFunction);
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->InitializeForBackup()");
  // The null argument means that no earlier components document is loaded. The service refuses the
  // context, state and metadata calls below until this one has succeeded.
  Check(m_pVssObject->InitializeForBackup(nullptr), __LINE__, kFunction);
  if (TQ::YProfile().GetYesNo("debug", "permanentSnapshots", false)) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Permanent snapshots enabled");
    // The context has to be set before the metadata is gathered. Without this switch no context is
    // set and the service keeps its default backup context, whose snapshots go away with the
    // requester.
    Check(m_pVssObject->SetContext(kAppRollbackContext), __LINE__, kFunction);
  }
  // The backup types follow the modes: full, incremental, differential, copy.
  static const uint32_t kBackupTypes[] = {1, 2, 3, 5};
  static const char* const kStateLines[] = {
      "Calling m_pVssObject->SetBackupState(full backup)",
      "Calling m_pVssObject->SetBackupState(incremental backup)",
      "Calling m_pVssObject->SetBackupState(differential backup)",
      "Calling m_pVssObject->SetBackupState(copy backup)"};
  if (mode <= SNAP_MODE_COPY) {
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, kStateLines[mode]);
    // The flags ask for component mode and a bootable system state, without partial file support.
    // The type comes from the table: copy mode, 3, picks the fourth entry and passes 5.
    Check(m_pVssObject->SetBackupState(true, true, kBackupTypes[mode], false), __LINE__, kFunction);
  }
  GatherWriterMetadata();
  InitializeWriterMetadata(true);
  // 0x40 is 1 << 6, so only a writer in state 6 stops the backup here.
  CheckWriterStatus(kFunction, 0x40);
}

// The service only starts the work and returns an async object; the wait turns a failure, a
// cancellation or a time-out into an exception. The metadata count and the writers' entries can be
// read only after it has finished.
void YVssManager::GatherWriterMetadata() {
  static const char kFunction[] = "YVssManager::GatherWriterMetadata";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->GatherWriterMetadata()");
  YComPtr<platform::IVssAsync> async;
  Check(m_pVssObject->GatherWriterMetadata(&async), __LINE__, kFunction);
  WaitAndCheckForAsyncOperation(async.Get(), "GatherWriterMetadata", kGatherMetadataSeconds);
}

// CheckWriterStatus calls this each time before it reads the states, since the service reports
// them as of the last gathering.
void YVssManager::GatherWriterStatus() {
  static const char kFunction[] = "YVssManager::GatherWriterStatus";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->GatherWriterStatus()");
  YComPtr<platform::IVssAsync> async;
  Check(m_pVssObject->GatherWriterStatus(&async), __LINE__, kFunction);
  WaitAndCheckForAsyncOperation(async.Get(), "GatherWriterStatus", kGatherStatusSeconds);
}

// Sorts each reported writer by the selection: it is disabled or left enabled in the requester,
// and recorded in m_writers or left out, two separate decisions. With forBackupOrListing false the
// writers are recorded without their components being filled in here.
void YVssManager::InitializeWriterMetadata(bool forBackupOrListing) {
  static const char kFunction[] = "YVssManager::InitializeWriterMetadata";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  TQ::ClassTrace(VAM_VSS, kPrefix, "InitializeWriterMetadata():");
  uint32_t count = 0;
  Check(m_pVssObject->GetWriterMetadataCount(&count), __LINE__, kFunction);
  for (uint32_t i = 0; i < count; ++i) {
    GUID instanceId{}, writerId{};
    YComPtr<platform::IVssExamineWriterMetadata> metadata;
    Check(m_pVssObject->GetWriterMetadata(i, &instanceId, &metadata), __LINE__, kFunction);
    platform::BSTR name = nullptr;
    uint32_t usage = 0, source = 0;
    Check(metadata->GetIdentity(&instanceId, &writerId, &name, &usage, &source), __LINE__,
          kFunction);
    auto writer = std::make_shared<YWriter>(writerId, instanceId, TakeBstr(name));
    bool stays = true;
    // Without a selection every writer is disabled but still recorded, so its components can be
    // listed although it takes no part in a snapshot.
    if (m_selectedWriterIds.empty()) {
      DisableWriterInstance(writer);
    } else if (IsWriterSelected(writerId)) {
      // This writer is dropped even when selected, but only when the call is for neither backup
      // nor listing.
      if (!forBackupOrListing && writer->m_writerName == kExchangeReplicaWriter) {
        DisableWriterInstance(writer);
        stays = false;
      }
    } else if (IsKeptUnselected(writer->m_writerId)) {
      TQ::ClassTrace(VAM_VSS, kPrefix, "Not ignoring unselected writer " + WriterText(*writer));
      stays = false;
    } else {
      DisableWriterInstance(writer);
      stays = false;
    }
    if (!stays) continue;
    writer->Initialize(metadata.Get());
    if (forBackupOrListing) {
      // A selection means a real backup with writers; an empty one fills the components in the
      // listing form, also when a backup was opened without writers.
      if (!m_selectedWriterIds.empty())
        writer->InitializeComponentsForBackup(metadata.Get());
      else
        writer->InitializeComponentsForListing(metadata.Get());
    }
    TQ::ClassTrace(VAM_VSS, kPrefix, "Initialized writer " + WriterText(*writer));
    if (TQ::ClassTraceOn(VAM_VSS_DETAIL))
      DumpWriter(*writer, [](const TQ::YString& entry) {
        TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Initialized writer " + entry);
      });
    // Added last, so an exception while the writer is being read leaves no half-filled entry in
    // the list.
    m_writers.push_back(writer);
  }
}

// Goes through all writers before it throws, so the log names every bad one and not just the
// first. failureMask has one bit per state number: with 0x40, state 6 gives 1 << 6 = 0x40 and
// fails, while state 5 gives 0x20 and passes.
void YVssManager::CheckWriterStatus(const TQ::YString& caller, uint32_t failureMask) {
  static const char kFunction[] = "YVssManager::CheckWriterStatus";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (VssIsWinpeMode()) return;
  TQ::ClassTrace(VAM_VSS, kPrefix, "CheckWriterStatus from " + caller);
  GatherWriterStatus();
  uint32_t count = 0;
  Check(m_pVssObject->GetWriterStatusCount(&count), __LINE__, kFunction);
  bool failed = false;
  uint32_t failureCode = 0;
  for (uint32_t i = 0; i < count; ++i) {
    GUID instanceId{}, writerId{};
    platform::BSTR text = nullptr;
    uint32_t state = 0;
    platform::HRESULT failure = 0;
    Check(m_pVssObject->GetWriterStatus(i, &instanceId, &writerId, &text, &state, &failure),
          __LINE__, kFunction);
    const TQ::YString name = TakeBstr(text);
    const TQ::YString stateText = GetWriterStatusString(state);
    // Placed before the presence test, so a failure code is traced even for a writer that cannot
    // fail the job.
    if (failure != 0)
      TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Writer " + name + " has status: " + stateText);
    if (!IsWriterPresent(writerId)) continue;
    // A shift by 32 or more is undefined for a 32-bit value, so such states are sorted out first
    // and count as not failed.
    if (state >= 32 || (failureMask & (1u << state)) == 0) {
      TQ::ClassTrace(VAM_VSS, kPrefix, "Writer status [" + name + "]: " + stateText);
      continue;
    }
    failed = true;
    // The same line was already traced on entry when VAM_VSS is on; otherwise it is written now,
    // to show which step the bad status belongs to.
    if (!TQ::ClassTraceOn(VAM_VSS))
      TQ::ClassTrace(CRITICAL, kPrefix, "CheckWriterStatus from " + caller);
    TQ::ClassTrace(CRITICAL, kPrefix, "Bad writer status [" + name + "]: " + stateText);
    LogServiceState("vss", CRITICAL, "VSS Service is not installed, and is required for backups.",
                    "VSS Service is not running, and is required for backups.");
    LogServiceState("swprv", CRITICAL,
                    "VSS Snapshot Service is not installed, and is required for backups.",
                    "VSS Snapshot Service is not running, and is required for backups.");
    // Logged at VAM_VSS and not CRITICAL, since a machine without this service can still be backed
    // up.
    LogServiceState("vmms", VAM_VSS, "VSS Hyper-V Service is not installed.",
                    "VSS Hyper-V Service is not running.");
    LogWriterComponentFailure(&writerId, &instanceId);
    // Keeps the first code that is not zero: for failures 0, 0x800423F4 and 0x800423F3 in turn,
    // 0x800423F4 is thrown. If all are zero, kWriterFailed is thrown instead.
    if (failureCode == 0) failureCode = uint32_t(failure);
  }
  if (!failed) return;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SaveAsXML()");
  platform::BSTR xml = nullptr;
  Check(m_pVssObject->SaveAsXML(&xml), __LINE__, kFunction);
  // Measured before TakeBstr takes the string over, after which xml must not be read. A null
  // string counts as 0 bytes.
  const uint32_t bytes = xml ? uint32_t(std::char_traits<char16_t>::length(xml) * 2) : 0;
  const TQ::YString document = TakeBstr(xml);
  if (bytes <= kLargestLoggedDocument)
    TQ::ClassTrace(CRITICAL, kPrefix, "Backup Components Document:" + document);
  // Read only after everything is logged, so the setting suppresses the exception but not the
  // diagnosis.
  if (TQ::YProfile().GetYesNo("configuration", "ignoreWriterStatus", false)) return;
  if (failureCode != 0)
    TQ::YRaise(CRITICAL, failureCode, TQ::YERROR_KIND_COM, __LINE__, kSource, kFunction,
               VamDriver());
  TQ::YRaise(CRITICAL, kWriterFailed, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
             VamDriver());
}

GUID YVssManager::GetWriterIdentity(YComPtr<platform::IVssExamineWriterMetadata> metadata) {
  static const char kFunction[] = "YVssManager::GetWriterIdentity";
  TQ::YMutex::YLock lock = m_mutex.Lock();
  GUID instanceId{}, writerId{};
  platform::BSTR name = nullptr;
  uint32_t usage = 0, source = 0;
  Check(metadata->GetIdentity(&instanceId, &writerId, &name, &usage, &source), __LINE__, kFunction);
  // The caller owns the name that GetIdentity returns, so it is handed to TakeBstr even though
  // only the class id is wanted.
  TakeBstr(name);
  return writerId;
}

void YVssManager::AddToWriterList(const std::shared_ptr<YObject>& object) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // The cast gives null for an empty pointer as well as for another object type, so the test below
  // returns before it touches the object.
  auto* vss = dynamic_cast<YVssObject*>(object.get());
  // Bound to a writer: its catalogue record names one.
  if (!vss || !object->GetObjectInfo() || object->GetObjectInfo()->m_writerId.IsNull()) return;
  TQ::ClassTrace(
      VAM_VSS, kPrefix,
      "Adding writer for object " + object->GetLogDisplayName() + " to selected writer list");
  // Duplicates are not filtered: two objects of the same writer leave its id here twice. One entry
  // is enough to make the list non-empty, which switches on the component calls below.
  m_selectedWriterIds.push_back(object->GetObjectInfo()->m_writerId);
}

void YVssManager::DisableWriterInstance(const std::shared_ptr<YWriter>& writer) {
  // On these systems nothing is disabled in the service, yet InitializeWriterMetadata still leaves
  // an unselected writer out of m_writers.
  if (SvcGetOSVersion() < 0x502) return;
  TQ::ClassTrace(VAM_VSS, kPrefix, "Ignoring writer " + WriterText(*writer));
  // The service takes an array of plain GUIDs, so the instance id is converted into a local one
  // and passed as an array of one.
  const GUID instance = writer->m_instanceId;
  const platform::HRESULT result = m_pVssObject->DisableWriterInstances(&instance, 1);
  if (result < 0)
    TQ::YRaise(VAM_EXC, uint32_t(result), TQ::YERROR_KIND_COM, __LINE__, kSource,
               "YVssManager::DisableWriterInstance", VamDriver());
}

void YVssManager::AddComponentForBackup(const std::shared_ptr<YWriter>& writer,
                                        const std::shared_ptr<YComponent>& component) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  if (m_selectedWriterIds.empty()) return;
  // Only components added earlier are looked at, so the order of calls matters: after A, A\B is
  // skipped, but A\B followed by A adds both. Callers that want just the parent must add it first.
  for (const auto& selected : m_selectedComponents)
    if (TQ::YUtil::IsPathWithinPath(component->m_fullPath, selected->m_fullPath)) {
      TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix,
                     "Not adding component " + component->m_fullPath +
                         " to backup due to parent component " + selected->m_fullPath +
                         " being selected previously");
      return;
    }
  try {
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix,
                   "Adding component for backup: " + component->m_fullPath);
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Using writer: " + writer->m_writerName);
    if (TQ::ClassTraceOn(VAM_VSS_DETAIL))
      DumpWriter(*writer, [](const TQ::YString& e) { TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, e); });
    TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->AddComponent()");
    Check(m_pVssObject->AddComponent(writer->m_instanceId, writer->m_writerId,
                                     component->m_componentType, component->m_logicalPath,
                                     component->m_name),
          __LINE__, "YVssManager::AddComponentForBackup");
  } catch (const TQ::YError& error) {
    // Component and writer are written again at CRITICAL because the lines above appear only with
    // detail tracing on.
    DumpComponent(*component, [](const TQ::YString& e) {
      TQ::ClassTrace(CRITICAL, kPrefix, "Failed to add component for backup: " + e);
    });
    DumpWriter(*writer, [](const TQ::YString& e) {
      TQ::ClassTrace(CRITICAL, kPrefix, "Using writer: " + e);
    });
    TQ::ClassTrace(CRITICAL, kPrefix, "", error);
    throw;
  }
  // Recorded only after the service accepted it, so a component that failed does not hide those
  // below it from later calls.
  m_selectedComponents.push_back(component);
}

void YVssManager::SetBackupSucceededOrFailed(const std::shared_ptr<YWriter>& writer,
                                             const std::shared_ptr<YComponent>& component,
                                             bool succeeded) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  // Without selected writers AddComponentForBackup added nothing, so the service has no component
  // to take a result for.
  if (m_selectedWriterIds.empty()) return;
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->SetBackupSucceeded()");
  // The instance, class, type, logical path and name must match those given to AddComponent, as
  // together they identify the component. The result has to be reported before BackupComplete. It
  // is kept outside the try block so that the handler can log its number.
  const platform::HRESULT result = m_pVssObject->SetBackupSucceeded(
      writer->m_instanceId, writer->m_writerId, component->m_componentType,
      component->m_logicalPath, component->m_name, succeeded);
  try {
    Check(result, __LINE__, "YVssManager::SetBackupSucceededOrFailed");
  } catch (const TQ::YError&) {
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "SetBackupSucceeded failed on " + component->m_name + " (" +
                       TQ::YUtil::NumberToString(uint32_t(result)) + ") " +
                       component->m_logicalPath + " for writer " +
                       writer->m_instanceId.GetString() + " : " + writer->m_writerId.GetString());
    throw;
  }
}

void YVssManager::SetPreviousBackupStamp(const std::shared_ptr<YComponent>& component,
                                         const TQ::YString& stamp) {
  // The component is named by its writer's class id alone, without the instance id that
  // AddComponent and SetBackupSucceeded take.
  Check(m_pVssObject->SetPreviousBackupStamp(component->m_writerId, component->m_componentType,
                                             component->m_logicalPath, component->m_name, stamp),
        __LINE__, "YVssManager::SetPreviousBackupStamp");
}

bool YVssManager::IsVolumeSupported(const TQ::YVolume& volume) {
  TQ::ClassTrace(VAM_VSS_DETAIL, kPrefix, "Calling m_pVssObject->IsVolumeSupported()");
  int32_t supported = 0;
  // The null GUID asks about all providers and not one in particular. The service expects a volume
  // name to end in a backslash, which AppendPathSep makes sure of.
  Check(m_pVssObject->IsVolumeSupported(
            GUID{}, TQ::YUtil::AppendPathSep(volume.GetGuidPath(), "\\"), &supported),
        __LINE__, "YVssManager::IsVolumeSupported");
  return supported != 0;
}
