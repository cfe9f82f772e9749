// The managed half of the PowerShell runner: it drives the engine's object
// model (runspaces, pipelines, commands, result objects) and lets the
// engine's exceptions (platform::PsException) through to the native half,
// which wraps them. Its trace lines go to the process-global logger under
// its class name, only while its mask is below 500 and that level is on.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/powershell.h"
#include "sup++/text/y_string.h"
#include "sup/trace/trace.h"

namespace YMgd {

// A .NET string's UTF-16 text as UTF-8 (a null string gives ""), and back.
TQ::YString ToYString(const std::u16string* text);
std::u16string ToSystemString(const TQ::YString& text);

class YPowerShellInternal {
 public:
  YPowerShellInternal();
  ~YPowerShellInternal();
  YPowerShellInternal(const YPowerShellInternal&) = delete;
  YPowerShellInternal& operator=(const YPowerShellInternal&) = delete;

  void SetMessageMask(TRACE_MESSAGE messageMask) { m_messageMask = messageMask; }
  TQ::YString GetHostName() const;
  // The host name, ".", the domain (a machine in no domain: "name.").
  TQ::YString GetFQDN() const;
  // Every later Execute runs on http://host/path (host empty: GetFQDN())
  // with Kerberos; a credential only when username is not empty.
  void SetRemoteInfo(const TQ::YString& hostname, const TQ::YString& path,
                     const TQ::YString& shellUri, const TQ::YString* username,
                     const TQ::YString* password);
  void SetPsSnapIn(const TQ::YString& psSnapIn) { m_psSnapIn = psSnapIn; }
  void AddCommand(const TQ::YString& command);
  // On the last pending command; an empty value adds a switch. Without a
  // command the engine's collection throws (index -1).
  void AddParameter(const TQ::YString& name, const TQ::YString& value);
  void AddParameter(const TQ::YString& name, bool value);
  // A new runspace each time; the pending commands are emptied once they
  // are in the pipeline, so a runspace that fails to open keeps them.
  void Execute();
  // Before the first Execute the results are null (the engine's null
  // reference).
  uint32_t GetResultsCount() const;
  TQ::YString GetProperty(const TQ::YString& propertyName, uint32_t index) const;
  void DumpProperties(uint32_t index) const;

 private:
  bool TraceOn() const;
  void Trace(const std::string& text) const;
  const std::vector<platform::PsObject>& Results() const;

  TQ::YString m_psSnapIn;
  std::unique_ptr<platform::PsConnectionInfo> m_connectionInfo;
  std::vector<platform::PsCommand> m_commands;
  std::unique_ptr<std::vector<platform::PsObject>> m_results;
  TRACE_MESSAGE m_messageMask;
};

}  // namespace YMgd
