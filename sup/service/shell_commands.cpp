// Shell-command records and their runs on the work pool.
#include "sup/service/shell_commands.h"

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/thread/work_pool.h"
#include "sup/winext/process_helpers.h"

namespace {

struct ShellCommand {
  uint64_t handle;
  uint32_t cancel;  // set at shutdown
  uint64_t work;    // 0 for a detached start
  uint32_t detached;
  uint32_t startedDetached;  // nobody can name it: freed when its run ends
  uint32_t status;
  uint32_t waitTime;
  uint32_t exitCode;
  uint32_t showMode;
  uint32_t pathIndex;
  char commandLine[1];
};

constexpr uint32_t kStop = 66;

uint32_t CancelTest(void* data) {
  ShellCommand* record = static_cast<ShellCommand*>(data);
  const uint64_t work = __atomic_load_n(&record->work, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&record->cancel, __ATOMIC_SEQ_CST)) return kStop;
  if (work != 0 && SvcHasWorkBeenCancelled(work) == SVC_WORK_CANCELLED) return kStop;
  return 0;
}

void Run(ShellCommand* record, uint32_t waitMs) {
  const uint32_t status =
      SvcExecuteShellCommandExEx(record->pathIndex, record->commandLine, waitMs, record->showMode,
                                 &record->exitCode, CancelTest, record, 0, nullptr);
  __atomic_store_n(&record->status, status, __ATOMIC_SEQ_CST);
}

void Free(uint64_t handle) {
  if (SvcSetResourceNotReady(HANDLE_TYPE_SHELL_COMMAND, handle, nullptr) == SVC_OK)
    SvcReleaseResource(HANDLE_TYPE_SHELL_COMMAND, handle);
}

// The pool holds the record pinned around this call.
uint32_t RunWork(uint64_t, uint32_t, _tagVariant* arguments) {
  const uint64_t handle = VariantQword(arguments[0]);
  ShellCommand* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SHELL_COMMAND, handle, &record);
  if (status != SVC_OK) return status;
  Run(record, record->waitTime);
  SvcPutPointer(HANDLE_TYPE_SHELL_COMMAND, handle, &record);
  return SVC_OK;
}

uint32_t DetachedWork(uint64_t, uint32_t, _tagVariant* arguments) {
  const uint64_t handle = VariantQword(arguments[0]);
  ShellCommand* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SHELL_COMMAND, handle, &record);
  if (status != SVC_OK) return status;
  Run(record, 0);
  SvcPutPointer(HANDLE_TYPE_SHELL_COMMAND, handle, &record);
  Free(handle);
  return SVC_OK;
}

template <typename F>
uint32_t WithRecord(uint64_t handle, F use) {
  ShellCommand* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_SHELL_COMMAND, handle, &record);
  if (status != SVC_OK) return status;
  status = use(record);
  SvcPutPointer(HANDLE_TYPE_SHELL_COMMAND, handle, &record);
  return status;
}

uint32_t ReleaseAtShutdown(uint32_t, uint64_t handle) {
  WithRecord(handle, [](ShellCommand* record) -> uint32_t {
    __atomic_store_n(&record->cancel, 1, __ATOMIC_SEQ_CST);
    return SVC_OK;
  });
  SvcReleaseShellCommand(handle);
  return SVC_OK;
}

}  // namespace

uint32_t SvcAllocateShellCommand(uint32_t pathIndex, const char* commandLine, uint32_t waitMs,
                                 uint32_t showMode, uint32_t detached, uint64_t* out) {
  if (commandLine == nullptr || out == nullptr) return SVC_BAD_ARGUMENT;
  *out = 0;
  const size_t length = std::strlen(commandLine);
  if (length > UINT32_MAX - sizeof(ShellCommand)) return SVC_BAD_ARGUMENT;
  uint64_t handle = 0;
  ShellCommand* record = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_SHELL_COMMAND,
                                        static_cast<uint32_t>(sizeof(ShellCommand) + length),
                                        commandLine, &handle, reinterpret_cast<void**>(&record));
  if (status != SVC_OK) return status;
  record->handle = handle;
  record->detached = detached ? 1 : 0;
  record->startedDetached = record->detached;
  // A run cancelled while still queued never stores its own status.
  record->status = SVC_WORK_CANCELLED;
  record->waitTime = waitMs;
  record->showMode = showMode;
  record->pathIndex = pathIndex;
  std::memcpy(record->commandLine, commandLine, length + 1);
  status = SvcSetResourceReady(HANDLE_TYPE_SHELL_COMMAND, handle);
  _tagVariant argument = {};
  SetVariantQword(&argument, handle);
  if (status == SVC_OK) {
    if (detached) {
      status = SvcSubmitWork(DetachedWork, commandLine, 0, 1, &argument, nullptr);
    } else {
      uint64_t work = 0;
      status = SvcSubmitWork(RunWork, commandLine, handle, 1, &argument, &work);
      __atomic_store_n(&record->work, work, __ATOMIC_SEQ_CST);
    }
  }
  if (status != SVC_OK) {
    SvcSetResourceNotReady(HANDLE_TYPE_SHELL_COMMAND, handle, nullptr);
    SvcReleaseResource(HANDLE_TYPE_SHELL_COMMAND, handle);
    return status;
  }
  if (!detached) *out = handle;
  return SVC_OK;
}

uint32_t SvcHasShellCommandCompleted(uint64_t handle, uint32_t* completed) {
  if (completed == nullptr) return SVC_BAD_ARGUMENT;
  *completed = 0;
  return WithRecord(handle, [&](ShellCommand* record) -> uint32_t {
    if (!SvcHasWorkCompleted(__atomic_load_n(&record->work, __ATOMIC_SEQ_CST))) return SVC_OK;
    *completed = 1;
    return __atomic_load_n(&record->status, __ATOMIC_SEQ_CST);
  });
}

uint32_t SvcGetShellCommandReturnCode(uint64_t handle, uint32_t* exitCode) {
  if (exitCode == nullptr) return SVC_BAD_ARGUMENT;
  *exitCode = 0;
  uint32_t completed = 0;
  uint32_t status = SvcHasShellCommandCompleted(handle, &completed);
  if (status != SVC_OK) return status;
  if (!completed) return SVC_SHELL_NOT_COMPLETED;
  return WithRecord(handle, [&](ShellCommand* record) -> uint32_t {
    *exitCode = record->exitCode;
    return SVC_OK;
  });
}

uint32_t SvcKillShellCommand(uint64_t handle) {
  return WithRecord(handle, [](ShellCommand* record) -> uint32_t {
    return record->detached ? SVC_OK : SvcCancelWork(record->work);
  });
}

uint32_t SvcDetachShellCommand(uint64_t handle) {
  return WithRecord(handle, [](ShellCommand* record) -> uint32_t {
    if (record->detached) return SVC_OK;
    const uint32_t status = SvcDetachWork(record->work);
    if (status == SVC_OK) record->detached = 1;
    return status;
  });
}

uint32_t SvcReleaseShellCommand(uint64_t handle) {
  uint64_t work = 0;
  uint32_t status = WithRecord(handle, [&](ShellCommand* record) -> uint32_t {
    if (record->detached) return SVC_OK;
    work = record->work;
    SvcCancelWork(work);
    return SVC_OK;
  });
  if (status != SVC_OK || work == 0) return status;
  // Not ready first: a second release finds no record to pin.
  void* data = nullptr;
  status = SvcSetResourceNotReady(HANDLE_TYPE_SHELL_COMMAND, handle, &data);
  if (status != SVC_OK) return status;
  SvcWaitForWorkToComplete(&work);
  return SvcReleaseResource(HANDLE_TYPE_SHELL_COMMAND, handle);
}

uint32_t PrvInitShellCommands() { return SVC_OK; }

uint32_t PrvDeinitShellCommands() {
  SvcEnumResources(HANDLE_TYPE_SHELL_COMMAND, ReleaseAtShutdown);
  return SVC_OK;
}
