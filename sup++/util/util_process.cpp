/*
 * Ends processes by image name and runs command lines, expanding macros in the text first. A
 * failing status is thrown at CRITICAL in both cases, and for a command the program's own exit
 * code can be thrown as well.
 */
#include "sup++/util/util_process.h"

#include "sup++/core/y_error.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/win_util.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/winext/process_helpers.h"

namespace TQ {
namespace YUtil {

namespace {

const char kSource[] = "sup++\\YUtil";

}  // namespace

void KillProcess(const YString& name, uint32_t exitCode) {
  const YString image = ExpandMacros(name);
  // Asking first makes "none running" a quiet return instead of a kill that fails.
  if (!SvcIsProcessRunning(image.c_str(), 0)) return;
  const uint32_t status = SvcKillProcess(image.c_str(), exitCode);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YUtil::KillProcess");
}

void ExecuteShellCommand(const YString& command, uint32_t waitMs, uint32_t showType,
                         uint32_t* exitCode) {
  // The macros go first, so a %name% reference inside a macro's value is expanded too. This one
  // expanded line is then traced, run and attached to errors.
  const YString line = YWinUtil::ExpandEnvironmentMacros(ExpandMacros(command));
  Msg(SOFTBUS, "Executing shell command %s", line.c_str());
  uint32_t code = 0;
  const uint32_t status = SvcExecuteShellCommandExEx(0, line.c_str(), waitMs, showType, &code,
                                                     nullptr, nullptr, 0, nullptr);
  // Checked before the exit code, which means something only if the run itself succeeded.
  if (status != SVC_OK)
    YRaiseInfo(CRITICAL, status, YERROR_KIND_STATUS, __LINE__, kSource,
               "TQ::YUtil::ExecuteShellCommand", line.c_str());
  // A caller that passes a pointer has to check the code itself: exit 5 is stored without any
  // error.
  if (exitCode) {
    *exitCode = code;
  } else if (code != 0) {
    YRaiseInfo(CRITICAL, code, YERROR_KIND_WIN32, __LINE__, kSource,
               "TQ::YUtil::ExecuteShellCommand", line.c_str());
  }
}

}  // namespace YUtil
}  // namespace TQ
