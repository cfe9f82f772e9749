/*
 * Ends processes, switches token privileges and shuts the machine down. Ending a process and
 * shutting down both enable their privilege first and carry on if that fails, leaving the system
 * to decide whether the request is allowed.
 */
#include "sup/winext/win_ext_process.h"

#include <string>

#include "platform/host_error.h"
#include "platform/power.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_error.h"

namespace {

enum : uint32_t { SVC_NO_PRIVILEGE = 97, OS_TYPE_9X = 5 };

const char16_t kDebugPrivilege[] = u"SeDebugPrivilege";
const char16_t kShutdownPrivilege[] = u"SeShutdownPrivilege";

}  // namespace

uint32_t SvcExtAdjustPrivilege(const char16_t* privilegeName, uint32_t attributes) {
  // Systems of this type have no token privileges, so there is nothing to adjust and callers can
  // go on.
  if (SvcGetGlobalDataEx()->osType == OS_TYPE_9X) return SVC_OK;
  if (!privilegeName) return SVC_NO_PRIVILEGE;
  char name[256];
  Utf16ToUtf8(name, privilegeName, sizeof name);
  try {
    // Only the enable bit counts; attributes without it disable the privilege.
    if (!platform::AdjustPrivilege(name, (attributes & SE_PRIVILEGE_ENABLED) != 0))
      return SVC_NO_PRIVILEGE;
  } catch (...) {
    return SVC_NO_PRIVILEGE;
  }
  return SVC_OK;
}

uint32_t SvcExtTerminateProcess(uint32_t processId, uint32_t waitMs) {
  uint32_t result = SVC_OK;
  if (SvcExtAdjustPrivilege(kDebugPrivilege, SE_PRIVILEGE_ENABLED) != SVC_OK) {
    Msg(CRITICAL, "Sup: Failed to adjust token rights to include SeDebugPrivilege %lu",
        platform::GetLastError());
    // Kept as the result but not returned yet, since processes may be open to the caller without
    // this privilege.
    result = SVC_NO_PRIVILEGE;
  }
  HANDLE process = platform::OpenProcess(processId);
  if (!process) {
    // Read before tracing, which could change the last error.
    uint32_t error = platform::GetLastError();
    Msg(CRITICAL, "Sup: Failed to open process with SYNC/PROCESS_TERMINATE rights %lu", error);
    return SvcExtMapOsError(error, SVC_OS_FAILURE);
  }
  // Asked politely first, as closing its windows would.
  platform::AskProcessToClose(process);
  // Termination is tried only when the wait did not see the process end. Its failure replaces an
  // earlier 97 in the result.
  if (platform::WaitForProcess(process, waitMs) != platform::WAIT_OBJECT_0 &&
      !platform::TerminateProcess(process, 0))
    result = SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE);
  platform::CloseProcess(process);
  return result;
}

uint32_t SvcExtShutdown(uint32_t flags) {
  SvcExtAdjustPrivilege(kShutdownPrivilege, SE_PRIVILEGE_ENABLED);
  platform::SetLastError(0);
  if (!platform::ExitWindows(flags)) return SVC_BAD_ARGUMENT;
  return SVC_OK;
}
