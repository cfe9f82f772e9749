/*
 * Allocates and releases one service task and keeps its handle, which is 0 while none is held.
 * Both kinds of allocation release the held task first and store the new handle only once the
 * status has passed the check, so a failed allocation leaves the object without a task. The dummy
 * mark is set together with the handle because Release picks its request by it.
 */
#include "ods++/client/y_ent_ods_task.h"

#include "dtb++/client/y_ent_check.h"
#include "ods/client/task_calls.h"
#include "sup++/core/y_raise.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsTask";
const uint32_t kDummyViewType = 128;

}  // namespace

YEntOdsTask::YEntOdsTask()
    : YBase("YEntOdsTask", true), m_handle(0), m_owner(true), m_dummy(false) {}

YEntOdsTask::YEntOdsTask(const TQ::YConnection& connection, const DTB::YObjId& hostId)
    : YBase("YEntOdsTask", true),
      m_hostObjectId(hostId),
      m_connection(connection),
      m_handle(0),
      m_owner(true),
      m_dummy(false) {}

// The parameter is not const because the dummy view moves out of it; the handle and both marks are
// copied and stay in the other as well.
YEntOdsTask::YEntOdsTask(YEntOdsTask& other)
    : YBase(other),
      m_hostObjectId(other.m_hostObjectId),
      m_connection(other.m_connection),
      m_handle(other.m_handle),
      m_dummyView(std::move(other.m_dummyView)),
      m_owner(other.m_owner),
      m_dummy(other.m_dummy) {}

YEntOdsTask& YEntOdsTask::operator=(const YEntOdsTask& other) {
  // Without this test an owner assigned to itself would release its task, carry on with handle 0
  // and lose its view.
  if (&other == this) return *this;
  // Has to precede the assignments below, as the release request uses the old connection and
  // handle.
  if (m_owner) Release();
  m_connection = other.m_connection;
  m_handle = other.m_handle;
  m_owner = false;
  m_dummyView.reset();
  return *this;
}

YEntOdsTask::~YEntOdsTask() {}

void YEntOdsTask::Allocate(const DTB::YObjId& jobId, uint64_t first, uint64_t viewHandle,
                           uint64_t second, const _tagDTBTKT& ticket, uint32_t word) {
  Release();
  uint64_t handle = 0;
  DTB::YEntCheck(
      EntOdsAllocateTask(m_connection, &jobId, first, viewHandle, second, word, &ticket, &handle),
      CRITICAL, __LINE__, kSource, "ODS::YEntOdsTask::Allocate");
  m_handle = handle;
  m_dummy = false;
}

void YEntOdsTask::Allocate(const TQ::YConnection& connection, const DTB::YObjId& hostId,
                           const DTB::YObjId& jobId, uint64_t first, uint64_t viewHandle,
                           uint64_t second, const _tagDTBTKT& ticket, uint32_t word) {
  m_connection = connection;
  m_hostObjectId = hostId;
  Allocate(jobId, first, viewHandle, second, ticket, word);
}

void YEntOdsTask::AllocateDummyTask(const DTB::YEntContext& context) {
  // Runs before m_connection changes, so the request for the held task goes out over the
  // connection stored with it.
  Release();
  m_dummyView.reset(new DTB::YEntView(context, kDummyViewType));
  m_connection = context.GetConnection();
  const _tagDTBTKT ticket = m_dummyView->GetTicket();
  uint64_t handle = 0;
  DTB::YEntCheck(EntOdsAllocateDummyTask(m_connection, *m_dummyView, &ticket, &handle), CRITICAL,
                 __LINE__, kSource, "ODS::YEntOdsTask::AllocateDummyTask");
  m_handle = handle;
  m_dummy = true;
}

void YEntOdsTask::Release() {
  if (m_handle == 0) return;
  if (m_dummy)
    EntOdsReleaseDummyTask(m_connection, m_handle);
  else
    EntOdsReleaseTask(m_connection, m_handle, 0);
  // Cleared whatever the service answered, so a second Release sends nothing.
  m_handle = 0;
  m_dummy = false;
}

uint64_t YEntOdsTask::RequireHandle(const char* function) const {
  if (m_handle == 0) TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, function);
  return m_handle;
}

uint64_t YEntOdsTask::GetHandle() const { return RequireHandle("ODS::YEntOdsTask::GetHandle"); }

YEntOdsTask::operator uint64_t() const {
  return RequireHandle("ODS::YEntOdsTask::operator unsigned __int64");
}

}  // namespace ODS
