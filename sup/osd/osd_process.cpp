/*
 * Starts, watches, finds and ends processes, and reports Windows errors as status codes.
 * OsdExecuteShellCommand starts a command line and, when asked to wait, hands the process to
 * OsdWaitForProcess, which polls in short steps so that a cancel test gets its turn. The calls
 * that work by image name look up a process id first and then act on it.
 */
#include "sup/osd/osd_process.h"

#include "platform/host_error.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_process.h"
#include "sup/winext/win_ext_service.h"

namespace {

enum : uint32_t {
  kWaitStepMs = 500,
  kMaxCommandUnits = 4095,
  MSG_SERVICE_MANAGER_IMAGE = 0x280054,
};

// Must run directly after the failed call, before another platform call can replace the last
// error.
uint32_t MappedLastError() { return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE); }

// UTF-16 length of a UTF-8 text, as the Windows call would see it.
size_t Utf16Units(const char* text) {
  size_t units = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Continuation bytes add nothing, and a lead byte from 0xF0 up stands for a surrogate pair. A
    // text of one ASCII letter, one two-byte and one four-byte character counts 1 + 1 + 2 = 4
    // units.
    if ((*p & 0xC0) == 0x80) continue;
    units += *p >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

uint32_t OsdWaitForProcess(uint32_t limitMs, HANDLE process, SVC_CANCEL_CALLBACK cancel,
                           void* cancelData, uint32_t* exitCode) {
  uint64_t waited = 0;
  for (;;) {
    uint32_t step = kWaitStepMs;
    // The last step is cut to what remains: a limit of 1200 waits 500, 500 and 200 ms. The
    // subtraction cannot wrap, because the loop returns once waited reaches the limit.
    if (limitMs != INFINITE && limitMs - waited < step)
      step = static_cast<uint32_t>(limitMs - waited);
    uint32_t result = platform::WaitForProcess(process, step);
    if (result == platform::WAIT_OBJECT_0) {
      uint32_t code = 0;
      if (!platform::GetExitCodeProcess(process, &code)) return SVC_OK;
      if (exitCode) {
        *exitCode = code;
        return SVC_OK;
      }
      // Here an exit code shares the range of the status codes, so a program ending with 171 looks
      // like a wait that ran out. Pass exitCode to tell them apart.
      return code;
    }
    if (result == platform::WAIT_FAILED) {
      uint32_t status = MappedLastError();
      platform::TerminateProcess(process, 0);
      return status;
    }
    if (result != platform::WAIT_TIMEOUT) {
      platform::TerminateProcess(process, 0);
      return SVC_PROCESS_WAIT_FAILED;
    }
    waited += step;
    bool stop = cancel && cancel(cancelData) != 0;
    if (stop || (limitMs != INFINITE && waited >= limitMs)) {
      platform::TerminateProcess(process, 0);
      // Collect it, so that no ended child is left behind.
      platform::WaitForProcess(process, INFINITE);
      return SVC_PROCESS_WAIT_ENDED;
    }
  }
}

uint32_t OsdExecuteShellCommand(const char* commandLine, uint32_t waitMs, uint32_t showType,
                                SVC_CANCEL_CALLBACK cancel, void* cancelData, uint32_t* exitCode) {
  (void)showType;  // windows are not shown on this host
  if (!commandLine) return SVC_BAD_ARGUMENT;
  if (Utf16Units(commandLine) > kMaxCommandUnits) return SVC_TEXT_TOO_LONG;
  HANDLE process = nullptr;
  try {
    process = platform::CreateProcess(commandLine, nullptr);
  } catch (...) {
    // Keeps C++ exceptions from crossing the API; whatever was thrown is reported as lack of
    // memory.
    return SVC_OUT_OF_MEMORY;
  }
  if (!process) {
    uint32_t error = platform::GetLastError();
    Msg(CRITICAL, "Unable to run command %s (%ld)", commandLine, error);
    return SvcExtMapOsError(error, SVC_OS_FAILURE);
  }
  uint32_t status = SVC_OK;
  if (waitMs != 0) status = OsdWaitForProcess(waitMs, process, cancel, cancelData, exitCode);
  // Closes only the handle; with waitMs 0 the program runs on by itself.
  platform::CloseProcess(process);
  return status;
}

uint32_t OsdIsProcessRunning(const char* imageName, uint32_t sameSession) {
  uint32_t session = 0;
  if (sameSession && !platform::CurrentSessionId(&session)) return 0;
  return SvcExtFindProcessByName(imageName, session, nullptr) ? 1 : 0;
}

uint32_t OsdKillProcess(const char* imageName, uint32_t exitCode) {
  uint32_t pid = 0;
  // Each round searches afresh, so processes of that name started meanwhile are ended too.
  while (SvcExtFindProcessByName(imageName, 0, &pid)) {
    uint32_t status = SvcExtTerminateProcess(pid, exitCode);
    if (status != SVC_OK) return status;
    SvcPollingDispatch();
  }
  return SVC_OK;
}

uint32_t OsdTerminateService() {
  uint32_t pid = 0;
  if (!SvcExtFindProcessByName(SvcGetMessagePtr(MSG_SERVICE_MANAGER_IMAGE), 0, &pid)) return SVC_OK;
  HANDLE process = platform::OpenProcess(pid);
  if (!process) return MappedLastError();
  platform::TerminateProcess(process, 0);  // a failure is not reported
  platform::CloseProcess(process);
  return SVC_OK;
}

uint32_t OsdRebootMachine() { return SvcExtShutdown(platform::EWX_REBOOT); }
