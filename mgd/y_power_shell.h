// The PowerShell runner that native code uses: a caller names a snap-in
// for a local runspace or an endpoint for a remote one, adds commands with
// their parameters, runs them as one pipeline and reads the properties of
// the result objects as text. Runners come from the managed-code driver
// (TQ::YMgdMgr::AllocatePowerShell); the caller owns and deletes them, and
// a runner must not outlive its instance.
//
// Every operation but the constructor, the destructor and SetMessageMask
// turns an engine failure into a TQ::YError: the exception's HRESULT (code
// kind COM) at the runner's mask, the function "YMgd::YPowerShell::<name>",
// the exception's full text attached, mapped by the module's driver (10000,
// or 10001 for refused credentials; facilities other than 0x8013 keep the
// COM mapping). Its summary is traced at the mask (nothing from 500 on).
// The runner stays usable after a failure.
//
// A runner is used by one thread at a time: no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup/trace/trace.h"

namespace TQ {
class YInstance;
}

namespace YMgd {

class YPowerShell : public TQ::YBase {
 public:
  // Registers the runner in the instance's list. Throws (CRITICAL, 36)
  // for an instance that is not the managed-code driver's; nothing is
  // registered then.
  explicit YPowerShell(TQ::YInstance* instance);
  // Both take the private part from other, with its place in the
  // instance's list; other may then only be destroyed. The assignment
  // deletes this runner's own worker first.
  YPowerShell(YPowerShell& other);
  YPowerShell& operator=(YPowerShell& other);
  // Deletes the worker and unlists the runner.
  ~YPowerShell() override;

  // Level of the runner's trace lines and errors (initially POWERSHELL).
  void SetMessageMask(const TRACE_MESSAGE& messageMask);
  TQ::YString GetHostName() const;
  // The host name, ".", the domain.
  TQ::YString GetFQDN() const;

  // A remote endpoint "http://host/path" (host empty: GetFQDN()) with
  // Kerberos. The credential is (username, password) when username is not
  // empty, else none (the process's own identity). Cannot be undone.
  void SetRemoteInfo(const TQ::YString& hostname, const TQ::YString& path,
                     const TQ::YString& shellUri, const TQ::YString& username,
                     const TQ::YString& password);
  void SetRemoteInfo(const TQ::YString& path, const TQ::YString& shellUri,
                     const TQ::YString& username, const TQ::YString& password);
  void SetRemoteInfo(const TQ::YString& hostname, const TQ::YString& path,
                     const TQ::YString& shellUri);
  void SetRemoteInfo(const TQ::YString& path, const TQ::YString& shellUri);
  // The snap-in of local runspaces; empty: none.
  void SetPsSnapIn(const TQ::YString& psSnapIn);
  void AddCommand(const TQ::YString& command);
  // On the last command; an empty value adds a switch without value.
  void AddParameter(const TQ::YString& name, const TQ::YString& value);
  // A text literal is a text value, never the Boolean form.
  void AddParameter(const TQ::YString& name, const char* value);
  void AddParameter(const TQ::YString& name, const bool& value);
  // Runs the pending commands as one pipeline in a new runspace; the
  // results of the previous Execute are dropped first.
  void Execute();
  uint32_t GetResultsCount();
  // Null gives ""; a "System.DateTime" its ticks in decimal.
  TQ::YString GetProperty(const TQ::YString& propertyName, uint32_t index);
  // Traces every "Property" member of the object.
  void DumpProperties(uint32_t index);

 private:
  class YPrivate;

  // Unlists this runner and frees its private part.
  void Release();
  YPrivate& Private(const char* function) const;

  std::unique_ptr<YPrivate> m_private;
};

}  // namespace YMgd
