/*
 * Puts a guard around a runner's engine calls so that callers see TQ::YError instead of the
 * engine's exceptions. A method that needs the worker first fetches the private part, which fails
 * for a runner that has given it away, and then runs the worker's method of the same name inside
 * Guarded. The private part also holds the instance whose list names the runner, so construction,
 * transfer and Release keep that list in step with ownership.
 */
#include "mgd/y_power_shell.h"

#include <string>

#include "mgd/y_mgd_driver.h"
#include "mgd/y_mgd_instance.h"
#include "mgd/y_power_shell_internal.h"
#include "sup++/core/y_error.h"
#include "sup/core/status.h"

namespace YMgd {

namespace {

const char kSource[] = "mgd\\YPowerShell";

}  // namespace

class YPowerShell::YPrivate {
 public:
  YPrivate(YMgdInstance* instance, YMgdDriver* driver)
      : instance(instance), driver(driver), messageMask(POWERSHELL), worker(nullptr) {}
  // Covers a constructor that fails after the worker was made. After Release the pointer is
  // already null and the delete does nothing.
  ~YPrivate() { delete worker; }

  // Runs one step of the worker; an engine failure leaves as TQ::YError.
  template <typename Step>
  auto Guarded(const char* operation, Step step) -> decltype(step()) {
    // Raise does not return, so the catch path needs no value, and one template serves steps with
    // a result and steps that return void. Exceptions of other types pass through unchanged.
    try {
      return step();
    } catch (const platform::PsException& failure) {
      Raise(operation, failure);
    }
  }

  YMgdInstance* instance;  // not owned
  YMgdDriver* driver;      // not owned
  TRACE_MESSAGE messageMask;
  YPowerShellInternal* worker;  // owned

 private:
  [[noreturn]] void Raise(const char* operation, const platform::PsException& failure) const {
    const std::string function = std::string("YMgd::YPowerShell::") + operation;
    TQ::YError error(messageMask, failure.HResult(), TQ::YERROR_KIND_COM, __LINE__, kSource,
                     function.c_str(), nullptr);
    // The driver maps by the attached text, so it maps once both are set.
    error.SetDriver(PDriver);
    error.SetInfo(TQ::YVariant(failure.ToString().c_str()));
    if (PDriver) PDriver->MapError(&error);
    if (messageMask < MAX) Msg(messageMask, "%s", error.GetSummary().c_str());
    throw error;
  }
};

YPowerShell::YPowerShell(TQ::YInstance* instance) : TQ::YBase("YPowerShell", true) {
  auto* own = dynamic_cast<YMgdInstance*>(instance);
  if (!own)
    TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YMgd::YPowerShell::YPowerShell", PDriver);
  auto* driver = dynamic_cast<YMgdDriver*>(own->GetDriver());
  m_private = std::make_unique<YPrivate>(own, driver);
  m_private->worker = new YPowerShellInternal();
  m_private->worker->SetMessageMask(m_private->messageMask);
  // Registered last: when an earlier step throws, the list never holds a pointer to a half-built
  // runner.
  own->StorePowerShell(this);
}

// The new runner has no private part yet, so the Release inside the assignment returns at once.
YPowerShell::YPowerShell(YPowerShell& other) : TQ::YBase(other) { *this = other; }

YPowerShell& YPowerShell::operator=(YPowerShell& other) {
  // Without this check Release would destroy the private part that is about to be moved.
  if (&other == this) return *this;
  Release();
  m_private = std::move(other.m_private);
  if (m_private) {
    // The list holds addresses, so the entry for other is replaced by one for this runner.
    // Otherwise the instance would later delete the emptied object and miss the one that holds the
    // worker.
    m_private->instance->RemovePowerShell(&other);
    m_private->instance->StorePowerShell(this);
  }
  return *this;
}

YPowerShell::~YPowerShell() { Release(); }

void YPowerShell::Release() {
  if (!m_private) return;
  delete m_private->worker;
  m_private->worker = nullptr;
  // Must come before the reset, because the instance pointer lives in the private part.
  m_private->instance->RemovePowerShell(this);
  m_private.reset();
}

YPowerShell::YPrivate& YPowerShell::Private(const char* function) const {
  // A runner whose private part went to a copy has no worker.
  if (!m_private)
    TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
               PDriver);
  return *m_private;
}

// The mask is kept twice: the copy here sets the level of errors, the worker's copy that of its
// own trace lines. Both must change together.
void YPowerShell::SetMessageMask(const TRACE_MESSAGE& messageMask) {
  YPrivate& p = Private("YMgd::YPowerShell::SetMessageMask");
  p.messageMask = messageMask;
  p.worker->SetMessageMask(messageMask);
}

TQ::YString YPowerShell::GetHostName() const {
  YPrivate& p = Private("YMgd::YPowerShell::GetHostName");
  return p.Guarded("GetHostName", [&] { return p.worker->GetHostName(); });
}

TQ::YString YPowerShell::GetFQDN() const {
  YPrivate& p = Private("YMgd::YPowerShell::GetFQDN");
  return p.Guarded("GetFQDN", [&] { return p.worker->GetFQDN(); });
}

void YPowerShell::SetRemoteInfo(const TQ::YString& hostname, const TQ::YString& path,
                                const TQ::YString& shellUri, const TQ::YString& username,
                                const TQ::YString& password) {
  YPrivate& p = Private("YMgd::YPowerShell::SetRemoteInfo");
  // The credential goes by address so that the overloads without one can pass null; the worker
  // treats an empty user name like a null one.
  p.Guarded("SetRemoteInfo",
            [&] { p.worker->SetRemoteInfo(hostname, path, shellUri, &username, &password); });
}

void YPowerShell::SetRemoteInfo(const TQ::YString& path, const TQ::YString& shellUri,
                                const TQ::YString& username, const TQ::YString& password) {
  // The worker replaces the empty host with this machine's full name.
  SetRemoteInfo(TQ::YString(), path, shellUri, username, password);
}

void YPowerShell::SetRemoteInfo(const TQ::YString& hostname, const TQ::YString& path,
                                const TQ::YString& shellUri) {
  YPrivate& p = Private("YMgd::YPowerShell::SetRemoteInfo");
  p.Guarded("SetRemoteInfo",
            [&] { p.worker->SetRemoteInfo(hostname, path, shellUri, nullptr, nullptr); });
}

void YPowerShell::SetRemoteInfo(const TQ::YString& path, const TQ::YString& shellUri) {
  SetRemoteInfo(TQ::YString(), path, shellUri);
}

void YPowerShell::SetPsSnapIn(const TQ::YString& psSnapIn) {
  YPrivate& p = Private("YMgd::YPowerShell::SetPsSnapIn");
  p.Guarded("SetPsSnapIn", [&] { p.worker->SetPsSnapIn(psSnapIn); });
}

void YPowerShell::AddCommand(const TQ::YString& command) {
  YPrivate& p = Private("YMgd::YPowerShell::AddCommand");
  p.Guarded("AddCommand", [&] { p.worker->AddCommand(command); });
}

void YPowerShell::AddParameter(const TQ::YString& name, const TQ::YString& value) {
  YPrivate& p = Private("YMgd::YPowerShell::AddParameter");
  p.Guarded("AddParameter", [&] { p.worker->AddParameter(name, value); });
}

// Without this overload a literal would choose the bool form, since pointer to bool is a standard
// conversion and beats the one to TQ::YString. Null is taken as an empty value and so adds a
// switch.
void YPowerShell::AddParameter(const TQ::YString& name, const char* value) {
  AddParameter(name, TQ::YString(value ? value : ""));
}

void YPowerShell::AddParameter(const TQ::YString& name, const bool& value) {
  YPrivate& p = Private("YMgd::YPowerShell::AddParameter");
  p.Guarded("AddParameter", [&] { p.worker->AddParameter(name, value); });
}

void YPowerShell::Execute() {
  YPrivate& p = Private("YMgd::YPowerShell::Execute");
  p.Guarded("Execute", [&] { p.worker->Execute(); });
}

uint32_t YPowerShell::GetResultsCount() {
  YPrivate& p = Private("YMgd::YPowerShell::GetResultsCount");
  return p.Guarded("GetResultsCount", [&] { return p.worker->GetResultsCount(); });
}

TQ::YString YPowerShell::GetProperty(const TQ::YString& propertyName, uint32_t index) {
  YPrivate& p = Private("YMgd::YPowerShell::GetProperty");
  return p.Guarded("GetProperty", [&] { return p.worker->GetProperty(propertyName, index); });
}

void YPowerShell::DumpProperties(uint32_t index) {
  YPrivate& p = Private("YMgd::YPowerShell::DumpProperties");
  p.Guarded("DumpProperties", [&] { p.worker->DumpProperties(index); });
}

}  // namespace YMgd
