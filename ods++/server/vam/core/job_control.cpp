// Job control: the job-control opcodes of a task's phases create, begin,
// end and remove the task's job context; the registry of job contexts by
// task and object; the release of a task.
#include <sstream>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"

namespace {

const char kSource[] = "ods++/server/vam/core/job_control.cpp";
constexpr uint32_t kContainerClass = 1814;

}  // namespace

// The map is searched under m_lock, and the shared pointer handed back keeps the context alive for
// the caller after the lock is released. A miss never yields null: it raises code 64, which
// BVRControl catches at backup begin to create the context.
std::shared_ptr<YJobContext> YVamManager::GetJobContext(uint64_t task,
                                                        const ObjectKey& object) const {
  TQ::YMutex::YLock lock = m_lock.Lock();
  auto entry = m_jobContexts.find(task);
  if (entry != m_jobContexts.end()) {
    auto found = entry->second.find(object);
    if (found != entry->second.end()) return found->second;
  }
  TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YVamManager::GetJobContext",
             VamDriver());
}

std::shared_ptr<YJobContext> YVamManager::GetJobContext(const _tagODSTSK* task,
                                                        const ObjectKey& object) const {
  // A null task is looked up under key 0.
  return GetJobContext(task ? task->hTask : uint64_t{0}, object);
}

void YVamManager::StoreJobContext(const std::shared_ptr<YJobContext>& job,
                                  const ObjectKey& object) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Storing again for the same task and object replaces the earlier entry.
  m_jobContexts[job->GetTaskResource()][object] = job;
}

void YVamManager::RemoveJobContext(uint64_t task, const ObjectKey& object) {
  // The lookup comes first, so a task with no context raises 64 here and nothing is erased.
  std::shared_ptr<YJobContext> job = GetJobContext(task, object);
  job->Deinitialize();
  job.reset();
  // Taken only after Deinitialize has returned, so this method adds no lock of its own around that
  // call.
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_jobContexts.erase(task);
}

void YVamManager::RemoveJobContext(const _tagODSTSK* task, const ObjectKey& object) {
  RemoveJobContext(task ? task->hTask : uint64_t{0}, object);
}

bool YVamManager::TaskReleaseHandler(const _tagVariant* argument) {
  // Held until return, across RemoveJobContext, which takes m_lock again on the same thread; the
  // mutex must therefore be re-entrant.
  TQ::YMutex::YLock lock = m_lock.Lock();
  // The high half is widened to 64 bits before the shift so that its bits survive: high 1 and low
  // 2 give 0x100000002. Without an argument the task is 0.
  const uint64_t task =
      argument ? (uint64_t{argument->value.u64.high} << 32 | argument->value.u64.low) : 0;
  std::ostringstream text;
  text << "Deleting task based context due to task event 0x" << std::hex << task;
  Trace(VAM_OBJECT, text.str().c_str());
  RemoveJobContext(task, nullptr);
  return false;
}

void YVamManager::BVRControl(_tagODSTSK* task, uint32_t opcode, uint32_t classId) {
  if (classId != kContainerClass) return;
  // A new context is stored before it initialises, so that its own
  // lookups find it; the refresh runs first so that this job never
  // holds it off.
  auto begin = [&](YJobContextBase::INIT_LEVEL level) {
    try {
      RefreshObjects(true);
    } catch (const TQ::YError&) {
      // A stale tree still serves the job.
    }
    auto job = std::make_shared<YJobContext>(task, level);
    StoreJobContext(job, nullptr);
    job->Initialize();
    return job;
  };
  try {
    switch (opcode) {
      case IOCMD_ODS_BACKUP_INITIALIZE:
        begin(YJobContextBase::INIT_LEVEL_BACKUP);
        break;
      case IOCMD_ODS_BACKUP_BEGIN: {
        std::shared_ptr<YJobContext> job;
        // Backup begin works with or without an earlier initialize: a context already stored is
        // reused, and only code 64, the lookup's miss, leads to a new one. Any other error goes on
        // to the outer handler.
        try {
          job = GetJobContext(task, nullptr);
        } catch (const TQ::YError& error) {
          if (error.GetCcode() != 64) throw;
          job = begin(YJobContextBase::INIT_LEVEL_BACKUP);
        }
        job->BackupBegin();
        break;
      }
      case IOCMD_ODS_BACKUP_END:
        // BackupEnd runs while the context is still registered; removal then deinitialises it and
        // drops the entry.
        GetJobContext(task, nullptr)->BackupEnd();
        RemoveJobContext(task, nullptr);
        break;
      case IOCMD_ODS_RESTORE_BEGIN:
        begin(YJobContextBase::INIT_LEVEL_RESTORE);
        break;
      case IOCMD_ODS_RESTORE_END:
        // Unlike backup begin, this has no fallback: an end without a stored context raises 64.
        GetJobContext(task, nullptr)->RestoreEnd();
        RemoveJobContext(task, nullptr);
        break;
      // Other opcodes are ignored without an error.
      default:
        break;
    }
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Backup/Restore signal failed " + error.GetSummary());
    // Rethrown after tracing, so the caller still sees the phase fail.
    throw;
  }
}
