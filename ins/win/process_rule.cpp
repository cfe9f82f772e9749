/*
 * Wraps the base process rule so that it runs with file-system redirection off where redirection
 * applies.
 */
#include "ins/win/process_rule.h"

#include <exception>

#include "sup++/core/y_error.h"
#include "sup++/win/y_v6_api.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/os_version.h"

namespace YINS {

namespace {

bool RedirectsFileSystem() {
  return SvcGetOSVersion() >= 0x600 && !SvcGetGlobal()->IsNativeProcess();
}

}  // namespace

void YProcessRule::Execute() {
  // Decided once, so that the switch-off and the restore below cannot disagree.
  const bool redirected = RedirectsFileSystem();
  void* oldState = nullptr;
  if (redirected) SvcGetGlobal()->GetV6Api().Wow64DisableWow64FsRedirection(&oldState);
  std::exception_ptr held;
  try {
    YProcessRuleBase::Execute();
  } catch (const TQ::YError&) {
    // Held rather than passed on at once, so the redirection is restored before the error leaves.
    held = std::current_exception();
  }
  if (redirected) SvcGetGlobal()->GetV6Api().Wow64RevertWow64FsRedirection(oldState);
  if (held) std::rethrow_exception(held);
}

}  // namespace YINS
