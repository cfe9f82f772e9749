// Threads of the class layer over the function layer's thread list.
#include "sup++/thread/y_thread.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YThread";
constexpr uint32_t kStackSize = 128 * 1024;  // the thread start clamps it to 64 KB

// The run error of a body that threw something other than TQ::YError.
YError ForeignError(uint32_t line, const char* what) {
  YError error(CRITICAL, SVC_OS_FAILURE, 0, line, kSource, "TQ::YThread::RunInternal", nullptr);
  if (what) {
    // What the exception says is all that is known of the failure.
    std::string description = error.GetDescription();
    description += " (";
    description += what;
    description += ")";
    error.SetDescription(description.c_str());
    error.SetInfo(YVariant(what));
  }
  Msg(CRITICAL, "%s", error.GetSummary().c_str());
  return error;
}

}  // namespace

YThread::YThread(const YString& name)
    : YBase("YThread", true),
      m_name(name),
      m_threadId(0),
      m_active(false),
      m_terminate(false),
      m_dropBody(true) {}

YThread::YThread(std::function<void()> body, const YString& name)
    : YBase("YThread", true),
      m_name(name),
      m_body(std::move(body)),
      m_threadId(0),
      m_active(false),
      m_terminate(false),
      m_dropBody(false) {}

YThread::~YThread() { YThread::Stop(true); }

void YThread::Start() {
  if (IsActive()) return;
  {
    YMutex::YLock guard = m_mutex.Lock();
    m_runError = YError();
  }
  SetActive(true);
  SetTerminate(false);
  try {
    StartInternal();
  } catch (const YError&) {
    SetActive(false);
    throw;
  }
}

void YThread::Start(std::function<void()> body) {
  // The running body must not be destroyed under its own feet.
  if (IsActive()) return;
  m_body = std::move(body);
  Start();
}

void YThread::StartInternal() {
  _tagVariant self = SelfVariant();
  const uint32_t status = SvcAllocateThread(EntryPoint, m_name.c_str(), kStackSize, 1, &self);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YThread::StartInternal");
}

_tagVariant YThread::SelfVariant() {
  _tagVariant self;
  memset(&self, 0, sizeof(self));
  self.type = VARIANT_PTR_OBJECT;
  self.value.ptr = this;
  return self;
}

uint32_t YThread::EntryPoint(uint32_t argumentCount, _tagVariant* arguments) {
  if (argumentCount >= 1 && arguments && arguments[0].value.ptr)
    static_cast<YThread*>(arguments[0].value.ptr)->RunInternal();
  return SVC_OK;
}

// The host's thread end is caught by its type, but it has no object, which
// the null-reference check would take for a fault.
__attribute__((no_sanitize("null"))) void YThread::RunInternal() {
  m_threadId.store(SvcGetCurrentThreadIdEx());
  bool failed = false;
  YError error;
  try {
    Run();
  } catch (abi::__forced_unwind&) {
    // The body ended its thread (SvcReleaseThread): the host's unwinding
    // must go on, and the owner must not wait for a run that is gone.
    if (m_dropBody) m_body = nullptr;
    SetActive(false);
    throw;
  } catch (const YError& e) {
    error = e;
    failed = true;
  } catch (const std::exception& e) {
    error = ForeignError(__LINE__, e.what());
    failed = true;
  } catch (...) {
    error = ForeignError(__LINE__, nullptr);
    failed = true;
  }
  if (failed) {
    // Under the mutex: the owner may be reading it with CheckRunError.
    YMutex::YLock guard = m_mutex.Lock();
    m_runError = error;
    m_threadId.store(0);
  }
  if (m_dropBody) m_body = nullptr;
  SetActive(false);  // the last touch: the owner may destroy the object now
}

void YThread::Run() {
  if (m_body) m_body();
}

void YThread::Stop(bool wait) {
  SetTerminate(true);
  if (!wait) return;
  while (IsActive()) SvcPollingDispatch();
}

void YThread::Stop() { Stop(true); }

void YThread::WaitForCompletion() {
  while (IsActive()) SvcPollingDispatch();
  CheckRunError();
}

void YThread::CheckRunError() const {
  YMutex::YLock guard = m_mutex.Lock();
  if (m_runError.IsErrorSet()) throw YError(m_runError);
}

bool YThread::IsThreadActive() const {
  YMutex::YLock guard = m_mutex.Lock();
  return IsActive();
}

bool YThread::IsThisThread() const {
  return IsActive() && m_threadId.load() == SvcGetCurrentThreadIdEx();
}

YString YThread::GetCurrentThreadName() {
  char name[256] = {};
  if (SvcGetThreadName(sizeof(name), name) != SVC_OK) return YString("noName");
  return YString(name);
}

}  // namespace TQ
