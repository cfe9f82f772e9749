// The manager's start-up, tree refresh, scans, lookups by catalog path,
// selection tests, shut-down and destruction. Job control is in
// job_control.cpp.
#include "ods++/server/vam/core/y_vam_manager.h"

#include <cstring>
#include <typeinfo>

#include "dtb++/client/y_ent_path.h"
#include "dtb++/client/y_ent_view.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/thread/thread.h"

YVamManager* VamManager = nullptr;

namespace {

const char kSource[] = "ods++/server/vam/core/y_vam_manager.cpp";

enum : uint32_t {
  kHostClass = 1027,
  kFolderClass = 1537,
  kFileClass = 1538,
  kContainerClass = 1814,
  kObjectClass = 1815,
  kSelectionFlags = 0x0C000000,
  kReadFlags = 0x2000,
};

}  // namespace

YVamManager::YVamManager()
    : m_factory(std::make_shared<YClassFactory>()),
      m_connectionResources(std::make_unique<TQ::YResourceManager>()),
      m_lastRefresh(0) {
  // The handler captures this, so the subscription must not outlive the manager; it is made in the
  // body, when the lock and the registries already exist.
  m_taskRelease.Allocate([this](const _tagVariant* argument) { TaskReleaseHandler(argument); },
                         TASK_RELEASED_EVENT);
  VamManager = this;
}

YVamManager::~YVamManager() {
  m_taskRelease.Release();
  // Releasing an open reservation removes it from the registry and closes
  // its object, so this runs while both and the lock still exist.
  m_connectionResources.reset();
  // Nothing may reach a released manager through the module's pointer.
  if (VamManager == this) VamManager = nullptr;
}

void YVamManager::Trace(uint32_t level, const TQ::YString& text) const {
  // Spares the type name lookup when the level is off. The text itself has already been built by
  // the caller.
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

void YVamManager::Initialize() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  try {
    Trace(VAM, "Populating top level containers");
    m_factory->BuildCatalogue();
    Trace(VAM, "Initializing object size thread");
    // An incompatible platform is not a failed start: the call returns normally and builds no
    // tree. On a first start m_root stays empty, which RefreshObjects and FindObject have to allow
    // for.
    if (!IsPlatformCompatible()) {
      Trace(CRITICAL, "Platform not compatible");
      return;
    }
    Trace(VAM, "Instantiating top level containers");
    // A start after a stop replaces the tree the first start built; its
    // objects hold each other and go only through their tear-down.
    if (m_root) {
      m_root->Deinitialize();
      m_root.reset();
    }
    m_root = m_factory->CreateRootContainer();
    // The root is stored before its objects are created. If this throws, the partly built tree
    // stays in m_root until the next compatible Initialize or Deinitialize tears it down.
    m_root->InstantiateObjects();
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to initialize vam " + error.GetSummary());
    throw;
  }
}

bool YVamManager::IsPlatformCompatible() {
#if KT_VAM_WINVER >= 0x600
  const TQ::YOsVersionInfoEx& version = SvcGetGlobal()->GetVersionInfo();
  // Product type 1 is a workstation. Type 1 with 6.0 and service pack 0 gives false; the same with
  // service pack 1, a 6.1 system or a 6.0 server gives true.
  return !(version.productType == 1 && version.majorVersion == 6 && version.minorVersion == 0 &&
           version.servicePackMajor == 0);
#else
  return true;
#endif
}

void YVamManager::RefreshObjects(bool force) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Tested before force, so a forced refresh is skipped too while any task has an entry.
  if (!m_jobContexts.empty()) {
    Trace(VAM_OBJECT, "Not refreshing object tree because a job is already running");
    return;
  }
  // m_lastRefresh starts at 0, so the first call sees the whole clock value as elapsed. After a
  // refresh at 1000, an unforced call at 1599 gives 599 and is skipped; at 1600 it gives 600 and
  // runs.
  const uint64_t elapsed = SvcGetTime() - m_lastRefresh;
  if (!force && elapsed < REFRESH_INTERVAL) {
    Trace(VAM_OBJECT, "Not refreshing object tree because we just did it " +
                          TQ::YUtil::NumberToString(elapsed) + " seconds ago.");
    return;
  }
  const uint64_t start = SvcGetTime();
  Trace(VAM_OBJECT, "Refreshing client context for listing: start");
  try {
    // Without a root (before start-up, or on an incompatible platform)
    // there is no tree to refresh.
    if (m_root) m_root->RefreshObjects();
  } catch (const TQ::YError&) {
    // The call that met the failure gets the error, but unforced calls in the next 600 seconds
    // skip the refresh and work with the tree as it stands, instead of running into the same
    // failure each time.
    m_lastRefresh = SvcGetTime();
    throw;
  }
  m_lastRefresh = SvcGetTime();
  Trace(VAM_OBJECT, "Refreshing client context for listing: finish (" +
                        TQ::YUtil::NumberToString(SvcGetTime() - start) + " seconds)");
}

void YVamManager::ScanControl(uint32_t classId, uint32_t opcode, _tagODSSCAN* scan) {
  const DTB::YEntPath path(reinterpret_cast<const _tagDTBPATH_HDR*>(scan->scanPath));
  // Refreshing comes before the lookup, so the object found belongs to the tree as refreshed.
  RefreshObjects(false);
  // The shared pointer keeps the object alive until the scan call returns, even if the tree lets
  // it go meanwhile.
  std::shared_ptr<YObject> object = FindObject(path, nullptr);
  if (!object)
    TQ::YRaise(VAM_EXC, 3, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YVamManager::ScanControl",
               VamDriver());
  IContainer& container = *object;
  switch (opcode) {
    case IOCMD_ODS_SCAN_OPEN:
      container.ScanOpen(classId, scan);
      break;
    case IOCMD_ODS_SCAN_READ:
      container.ScanRead(classId, scan);
      break;
    case IOCMD_ODS_SCAN_CLOSE:
      container.ScanClose(classId, scan);
      break;
    default:
      break;
  }
}

std::shared_ptr<YObject> YVamManager::FindObject(const DTB::YEntPath& path,
                                                 const std::shared_ptr<YJobContext>& job) const {
  const char* function = "YVamManager::FindObject";
  const uint32_t leaf = path.GetLeafComponentClassId();
  // The host needs no walk. The root may be empty here, and that is returned without an error, so
  // callers must test the result.
  if (leaf == kHostClass) return m_root;
  if (leaf != kFolderClass && leaf != kFileClass && leaf != kContainerClass && leaf != kObjectClass)
    TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
  std::shared_ptr<YObject> current = m_root;
  // Walks down by name from the component after the host. For host, container A (1814), object B
  // (1815), folder (1537), it looks up A in the root and B in A, then stops at the folder and
  // returns B.
  for (uint32_t i = path.GetHostComponentIndex() + 1; i < path.GetComponentCount(); ++i) {
    // Raised when something is still to come below an empty object. If the last lookup itself
    // finds nothing, the empty pointer is returned instead, which ScanControl reports as 3.
    if (!current)
      TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
    const _tagDTBCOMP& component = path[i];
    // Folders and files lie inside an object and are not nodes of this tree, so the object reached
    // so far is the answer.
    if (component.classId != kObjectClass && component.classId != kContainerClass) break;
    current = current->FindObject(TQ::YString(component.name), job.get());
  }
  return current;
}

std::shared_ptr<YObject> YVamManager::FindObject(uint64_t view, const _tagGuid& objectId,
                                                 const std::shared_ptr<YJobContext>& job) const {
  const DTB::YEntView catalogView(view);
  return FindObject(DTB::YEntPath(catalogView, objectId, 0), job);
}

uint32_t YVamManager::IsPathSelected(uint64_t view, const DTB::YEntPath& path) const {
  const DTB::YEntView catalogView(view);
  try {
    // Returns the masked bits, not 0 or 1: flags of 0x04000001 give 0x04000000. Test the result
    // for nonzero.
    return path.GetObject(catalogView, true, kReadFlags).flags & kSelectionFlags;
  } catch (const TQ::YError& error) {
    if (error.GetCcode() == 64) return 0;
    throw;
  }
}

uint32_t YVamManager::IsObjectSelected(uint64_t view, const _tagDTBOBJECT& record) const {
  _tagGuid id;  // the record is packed
  // The id must be the first member of the record. Copying its bytes avoids reading a GUID through
  // a possibly misaligned reference.
  std::memcpy(&id, &record, sizeof id);
  std::shared_ptr<YObject> object = FindObject(view, id, nullptr);
  // The host's object is the root; before start-up there is none to test.
  if (!object)
    TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YVamManager::IsObjectSelected", VamDriver());
  // The test uses the path that the tree object gives for this view, not the flags in the record
  // passed in.
  return IsPathSelected(view, object->GetPath(DTB::YEntView(view)));
}

void YVamManager::Deinitialize() {
  if (m_root) {
    m_root->Deinitialize();
    m_root.reset();
  }
  // All contexts are ended first and dropped afterwards, so the objects that serve as map keys
  // still exist while they run. A repeated call finds an empty root and empty maps and has nothing
  // to do.
  for (auto& task : m_jobContexts)
    for (auto& entry : task.second) entry.second->Deinitialize();
  m_reservations.clear();
  m_jobContexts.clear();
}
