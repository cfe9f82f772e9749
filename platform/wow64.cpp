/*
 * Imitates the redirection switch in memory. The switch is kept per thread, while the
 * IsWow64Process answer and the call log are shared by the process. Each disable hands out the
 * state it found, so nested pairs must be reverted in reverse order.
 */
#include "platform/wow64.h"

#include <atomic>
#include <mutex>

#include "platform/host_error.h"

namespace platform {
namespace {

thread_local bool t_redirectionDisabled = false;
std::atomic<bool> g_emulated{false};
std::mutex g_callsLock;
std::vector<std::string> g_calls;

void Record(const char* call) {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.push_back(call);
}

}  // namespace

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = g_emulated.load() ? TRUE : FALSE;
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(void** oldValue) {
  if (!oldValue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Record("disable");
  *oldValue = reinterpret_cast<void*>(uintptr_t(t_redirectionDisabled ? 1 : 0));
  t_redirectionDisabled = true;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(void* oldValue) {
  Record("revert");
  // The token of a nested disable is non-null, so reverting it leaves redirection off until the
  // outer token, a null one, is reverted.
  t_redirectionDisabled = oldValue != nullptr;
  return TRUE;
}

bool FsRedirectionDisabled() { return t_redirectionDisabled; }

void SetEmulatedProcess(bool emulated) { g_emulated.store(emulated); }

std::vector<std::string> RedirectionCalls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  return g_calls;
}

void ClearRedirectionCalls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.clear();
}

}  // namespace platform
