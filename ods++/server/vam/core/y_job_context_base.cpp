// The job context's life, its object contexts, its broadcasts, cancel and
// dump. The selected list is built in y_job_context_selection.cpp.
#include "ods++/server/vam/core/y_job_context_base.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/core/machine_info.h"

namespace {

const char kSource[] = "ods++/server/vam/core/y_job_context_base.cpp";
constexpr size_t kOptionFlagsOffset = 24;

}  // namespace

volatile uint32_t YJobContextBase::m_nextContextSequenceNumber = 0;

YJobContextBase::YJobContextBase(_tagODSTSK* task, INIT_LEVEL level)
    : TQ::YBase("YJobContext", true), m_initLevel(level), m_cancelled(false), m_initialized(false) {
  // A virtual call from a constructor stays in this class, so a derived override is not run here.
  InitializeVariables();
  // Only the task's handle is kept. A null task sets none, and IsTaskPresent then reports no task.
  if (task) m_task.SetResource(TASK_HANDLE_TYPE, task->hTask);
  // The add returns the new value, so the first context gets 1 and two threads constructing at
  // once get different numbers.
  m_contextNumber = __atomic_add_fetch(&m_nextContextSequenceNumber, 1, __ATOMIC_ACQ_REL);
  Trace(VAM_JOB, TQ::YString("Constructing for ") + GetInitLevelDescription(m_initLevel));
}

YJobContextBase::~YJobContextBase() {
  // The derived part is already gone, so the class name traced here is this class's own.
  Trace(VAM_JOB, TQ::YString("Deconstructing for ") + GetInitLevelDescription(m_initLevel));
  try {
    // Returns at once when a derived destructor has already ended the job. Otherwise the end
    // broadcast runs in this class's version, as overrides can no longer be reached.
    YJobContextBase::Deinitialize();
  } catch (const TQ::YError&) {
    // The end broadcast ignores its objects' errors; nothing is left here.
  }
}

const char* YJobContextBase::GetInitLevelDescription(uint32_t level) {
  switch (level) {
    case INIT_LEVEL_BACKUP:
      return "Backup";
    case INIT_LEVEL_RESTORE:
      return "Restore";
    default:
      return "Unknown";
  }
}

void YJobContextBase::Trace(uint32_t level, const TQ::YString& text) const {
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s Context %lu: %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
      m_contextNumber, text.c_str());
}

void YJobContextBase::TraceBare(uint32_t level, const TQ::YString& text) const {
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

void YJobContextBase::Initialize() {
  // Set before the work, so that after a failure halfway Deinitialize still ends the objects that
  // had begun.
  m_initialized = true;
  if (m_initLevel == INIT_LEVEL_BACKUP)
    InitializeForBackup();
  else if (m_initLevel == INIT_LEVEL_RESTORE)
    InitializeForRestore();
  else
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YJobContextBase::Initialize", "Invalid job mode");
}

void YJobContextBase::Deinitialize() {
  if (!m_initialized) return;
  Trace(VAM_JOB, TQ::YString("De-initializing for ") + GetInitLevelDescription(m_initLevel));
  // Set before the broadcast, so work that polls CheckCancel stops while the objects are being
  // ended.
  __atomic_store_n(&m_cancelled, true, __ATOMIC_RELEASE);
  if (m_initLevel == INIT_LEVEL_BACKUP)
    BackupEnd();
  else if (m_initLevel == INIT_LEVEL_RESTORE)
    RestoreEnd();
  // Reached only when the end step did not throw; after an error the next Deinitialize runs the
  // end step again.
  m_initialized = false;
}

void YJobContextBase::InitializeVariables() {
  m_cancelled = false;
  m_initialized = false;
}

// Selects no object and makes no context.
void YJobContextBase::InitializeForListing() { InitializeVariables(); }

// The contexts are made for the selected objects and the broadcast looks each one up, so these
// steps cannot change places. YJobContext overrides this with its own sequence and does not call
// it, so a change here does not reach that class.
void YJobContextBase::InitializeForBackup() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  Trace(VAM_JOB, "Backup initializing");
  BuildSelectedObjectList();
  CreateObjectContext();
  __atomic_store_n(&m_cancelled, false, __ATOMIC_RELEASE);
  BackupInitialize();
}

void YJobContextBase::InitializeForRestore() {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  BuildSelectedObjectList();
  // RestoreBegin makes the object contexts itself, which is why only the selected list has to be
  // ready.
  RestoreBegin();
  __atomic_store_n(&m_cancelled, false, __ATOMIC_RELEASE);
}

uint32_t YJobContextBase::OptionFlags() const {
  uint32_t flags = 0;
  // The copy reads the word whatever the alignment of the options buffer. It goes through the
  // task, so callers test IsTaskPresent first.
  std::memcpy(&flags, m_task->bvrOptions + kOptionFlagsOffset, sizeof flags);
  return flags;
}

uint32_t YJobContextBase::JobFlags() const {
  uint32_t flags = 0;
  std::memcpy(&flags, m_task->bvrOptions, sizeof flags);
  return flags;
}

DTB::YEntView YJobContextBase::GetJobView() const { return DTB::YEntView(m_task->hView); }

bool YJobContextBase::ShouldFinalizeDatabase() const {
  // The presence test must stay first, as OptionFlags needs a task. Without a task the database is
  // finalized; with one, only the 0x1000000 bit prevents it.
  return !IsTaskPresent() || !(OptionFlags() & LEAVE_UNFINALIZED);
}

bool YJobContextBase::ShouldAuthoritativeRestore() const {
  return IsTaskPresent() && (OptionFlags() & AUTHORITATIVE_RESTORE) != 0;
}

void YJobContextBase::StoreObjectContext(const std::shared_ptr<YObjectContext>& context) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  // The key is the context's own m_object, the pairing GetObjectContext checks on each lookup. The
  // emplace leaves an existing entry untouched.
  if (!m_objectContexts.emplace(context->m_object, context).second) {
    Trace(CRITICAL, "Duplciate object context store attempted");
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YJobContextBase::StoreObjectContext", VamDriver());
  }
}

std::shared_ptr<YObjectContext> YJobContextBase::GetObjectContext(
    const std::shared_ptr<YObject>& object) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  const char* function = "YJobContextBase::GetObjectContext";
  try {
    auto found = m_objectContexts.find(object);
    if (found == m_objectContexts.end())
      TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
    // The key was taken from m_object when the context was stored, so a mismatch means the field
    // changed afterwards. That is a broken invariant, hence CRITICAL and the debugger, while a
    // plain miss is traced only at VAM_EXC.
    if (found->second->m_object != object) {
      SvcEnterDebugger();
      TQ::YRaise(CRITICAL, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function, VamDriver());
    }
    // The caller gets a share of its own, so the context outlives its removal from the map while
    // in use.
    return found->second;
  } catch (const TQ::YError&) {
    Trace(VAM_EXC, "Failed to find sys object context " +
                       (object ? object->GetLogDisplayName() : TQ::YString()));
    throw;
  }
}

// The local share keeps the context alive through its Deinitialize, which runs before this method
// takes the lock. If Deinitialize throws, the entry stays in the map.
void YJobContextBase::RemoveObjectContext(const std::shared_ptr<YObject>& object) {
  std::shared_ptr<YObjectContext> context = GetObjectContext(object);
  context->Deinitialize();
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  m_objectContexts.erase(object);
}

// Appends to both lists without clearing them or dropping duplicates. Descriptors are shared, not
// cloned, and come in the map's pointer order, not in selection order.
void YJobContextBase::GetFileDescriptors(Descriptors& includes, Descriptors& excludes) {
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  for (const auto& entry : m_objectContexts) {
    includes.insert(includes.end(), entry.second->m_filesToBackup.begin(),
                    entry.second->m_filesToBackup.end());
    excludes.insert(excludes.end(), entry.second->m_filesToExclude.begin(),
                    entry.second->m_filesToExclude.end());
  }
}

void YJobContextBase::BackupInitialize() {
  for (const auto& object : m_selectedObjects) {
    TraceBare(VAM_JOB,
              "Backup initialize signal being broadcast to object " + object->GetDisplayName());
    try {
      object->BackupInitialize(GetObjectContext(object));
    } catch (const TQ::YError& error) {
      TraceBare(CRITICAL, "Backup initialize signal failed for object " + object->GetDisplayName() +
                              " " + error.GetSummary());
      // The first failure stops the broadcast: with objects A, B and C and B failing, C is not
      // told. Deinitialize later ends all three, so an object's BackupEnd has to cope with a start
      // it did not see or finish.
      throw;
    }
  }
}

void YJobContextBase::BackupBegin() {
  for (const auto& object : m_selectedObjects) {
    Trace(VAM_JOB, "Backup begin signal being broadcast to object " + object->GetLogDisplayName());
    try {
      object->BackupBegin(GetObjectContext(object));
    } catch (const TQ::YError& error) {
      Trace(CRITICAL, "Backup begin signal failed for object " + object->GetLogDisplayName() + " " +
                          error.GetSummary());
      // The error also leaves YJobContext::BackupBegin before SnapVolumes, so no snapshot is taken
      // once an object has failed to begin.
      throw;
    }
  }
}

void YJobContextBase::RestoreBegin() {
  // Must precede the loop, whose GetObjectContext raises 64 for an object without a context.
  CreateObjectContext();
  for (const auto& object : m_selectedObjects) {
    Trace(VAM_JOB, "Restore begin signal being broadcast to object " + object->GetLogDisplayName());
    try {
      object->RestoreBegin(GetObjectContext(object));
    } catch (const TQ::YError& error) {
      Trace(CRITICAL, "Restore begin signal failed for object " + object->GetLogDisplayName() +
                          " " + error.GetSummary());
      throw;
    }
  }
}

// The end step and the removal have separate try blocks, so a context is removed even when its
// object failed to end. Only TQ::YError is swallowed; other exceptions pass through.
void YJobContextBase::EndObject(const std::shared_ptr<YObject>& object, bool backup) {
  try {
    std::shared_ptr<YObjectContext> context = GetObjectContext(object);
    if (backup)
      object->BackupEnd(context);
    else
      object->RestoreEnd(context);
  } catch (const TQ::YError&) {
    // An object that fails to end does not keep the others from ending.
  }
  try {
    RemoveObjectContext(object);
  } catch (const TQ::YError&) {
    // Already gone: a second end finds no contexts.
  }
}

// The contexts go but the selected list stays. A second call walks the same objects, and one whose
// context is gone is not ended twice.
void YJobContextBase::BackupEnd() {
  for (const auto& object : m_selectedObjects) {
    Trace(VAM_JOB, "Backup end signal being broadcast to object " + object->GetLogDisplayName());
    EndObject(object, true);
  }
}

void YJobContextBase::RestoreEnd() {
  for (const auto& object : m_selectedObjects) {
    Trace(VAM_JOB, "Restore end signal being broadcast to object " + object->GetLogDisplayName());
    EndObject(object, false);
  }
}

void YJobContextBase::Cancel() {
  // Waits while an InitializeFor step holds the lock, so the flag set here is not wiped by that
  // step's reset. Readers use IsCancelled, which needs no lock.
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  __atomic_store_n(&m_cancelled, true, __ATOMIC_RELEASE);
}

void YJobContextBase::CheckCancel() const {
  if (IsCancelled())
    TQ::YRaise(VAM_EXC, 66, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YJobContextBase::CheckCancel", VamDriver());
}

void YJobContextBase::LogDump(int level) {
  // The range is tested before the cast, which would turn -1 into 4294967295.
  if (level < 0 || level >= 500 || !TQ::ClassTraceOn(static_cast<uint32_t>(level))) return;
  const uint32_t at = static_cast<uint32_t>(level);
  // Held for the whole dump so the list and the totals agree; each object's LogDump therefore runs
  // under the job lock.
  TQ::YMutex::YLock lock = m_jobLock.Lock();
  TraceBare(at, "Dump for Job Context " + TQ::YUtil::NumberToString(m_contextNumber) + ": " +
                    GetInitLevelDescription(m_initLevel));
  TQ::YString names;
  for (const auto& object : m_selectedObjects) {
    if (names.GetLength() != 0) names += ", ";
    names += object->GetLogDisplayName();
  }
  TraceBare(at, "Selected object list: " + names);
  TraceBare(at, "Selected object dump: ");
  uint64_t includes = 0, excludes = 0;
  for (const auto& object : m_selectedObjects) {
    // Looked up directly because a missing context is no error in a dump: the object is handed
    // null instead and must accept it.
    auto found = m_objectContexts.find(object);
    object->LogDump(at, found == m_objectContexts.end() ? nullptr : found->second);
  }
  // The totals come from the contexts, not the selected list, so after the end broadcast they can
  // be 0 while the names above are still listed.
  for (const auto& entry : m_objectContexts) {
    includes += entry.second->m_filesToBackup.size();
    excludes += entry.second->m_filesToExclude.size();
  }
  TraceBare(at, "Object count = " + TQ::YUtil::NumberToString(m_objectContexts.size()));
  TraceBare(at, "Descriptors to backup = " + TQ::YUtil::NumberToString(includes));
  TraceBare(at, "Descriptors to exclude = " + TQ::YUtil::NumberToString(excludes));
}
