/*
 * Splits a program rule into an operation and a command, then either launches the command and
 * watches it or kills processes by name. Progress goes to the log and to the manager's status
 * text.
 */
#include "ins/process_rule_base.h"

#include "ins/install_rule_manager_base.h"
#include "sup++/service/y_shell_command.h"
#include "sup++/util/util_process.h"
#include "sup/thread/thread.h"

namespace YINS {

namespace {

const uint32_t kKillExitCode = 3000;

}  // namespace

YProcessRuleBase::YProcessRuleBase(YInstallRuleManagerBase* manager, const TQ::YString& text)
    : YInstallRule(manager, text) {}

void YProcessRuleBase::ParseRule(const std::vector<TQ::YString>& fields) {
  if (fields.size() != 2) RaiseParseError(__LINE__, "YINS::YProcessRuleBase::ParseRule");
  // Kept as written: Execute compares the case exactly, so "Start" matches neither branch.
  m_operation = fields[0];
  m_command = ExpandMacros(fields[1]);
}

void YProcessRuleBase::Execute() {
  const TQ::YString command = ExpandMacros(m_command);
  if (m_operation == "start") {
    Log("Starting process: " + command);
    m_manager->SetCurrentRuleStatus("Starting process " + command);
    TQ::YShellCommand shell;
    shell.Execute(command);
    // Polled so that a cancelled run does not wait for a program that
    // never ends.
    while (shell.IsThreadActive()) {
      SvcPollingDispatch();
      if (m_manager->IsCancelled()) break;
    }
    TQ::YThread& thread = shell;
    // Still active at this point normally means that the loop was left by a cancellation; the
    // thread is then stopped before shell goes out of scope.
    if (thread.IsThreadActive()) thread.Stop();
  } else if (m_operation == "stop") {
    Log("Stopping process: " + command);
    m_manager->SetCurrentRuleStatus("Stopping process " + command);
    TQ::YUtil::KillProcess(command, kKillExitCode);
  }
}

}  // namespace YINS
