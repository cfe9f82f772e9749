// Bodies run once on the work pool.
#include "sup++/thread/y_work_thread.h"

#include <utility>

#include "sup/core/status.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YWorkThread";

}  // namespace

YWorkThread::YWorkThread(const YString& name) : YThread(name), m_workHandle(0) {}

YWorkThread::YWorkThread(std::function<void()> body, const YString& name)
    : YThread(std::move(body), name), m_workHandle(0) {}

YWorkThread::~YWorkThread() {}

void YWorkThread::StartInternal() {
  _tagVariant self = SelfVariant();
  uint64_t handle = 0;
  const uint32_t status = SvcSubmitWork(WorkFunction, GetName().c_str(), 0, 1, &self, &handle);
  // The raise comes before the store, so after a failed submit m_workHandle keeps its earlier
  // value.
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YWorkThread::StartInternal");
  m_workHandle = handle;
}

// Fits the pool's callback shape to EntryPoint, which takes no item handle.
uint32_t YWorkThread::WorkFunction(uint64_t, uint32_t argumentCount, _tagVariant* arguments) {
  return EntryPoint(argumentCount, arguments);
}

void YWorkThread::Detach() {
  if (m_workHandle == 0) return;
  const uint32_t status = SvcDetachWork(m_workHandle);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YWorkThread::Detach");
  // Forgotten only once the pool has accepted the detach: after a failure the handle is still
  // there for another try, and after a success a second Detach does nothing.
  m_workHandle = 0;
}

}  // namespace TQ
