// The task calls of class drivers: cancel checks and per-class data.
#include "ods/service/class_driver.h"
#include "ods/service/tasks.h"
#include "sup/core/handle_table.h"

// Gives 66 once the cancel bit is set, else 0; a null task counts as not cancelled.
uint32_t OdsClsCheckTaskCancel(_tagODSTSK* task, uint32_t) {
  if (!task) return 0;
  PrvLockTask(task);
  const bool cancelled = task->taskFlags & ODS_TASK_CANCEL;
  PrvUnlockTask(task);
  return cancelled ? 66 : 0;
}

uint32_t OdsClsCheckTaskCancelByResource(uint64_t handle, uint32_t ignored) {
  _tagODSTSK* task = nullptr;
  uint32_t status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  if (status != 0) return status;
  // A dummy task has no lock and CancelTask passes it over, so the answer is 0 without a look at
  // the flags.
  status = task->dummy ? 0 : OdsClsCheckTaskCancel(task, ignored);
  SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  return status;
}

uint32_t OdsClsGetClassData(_tagODSTSK* task, uint32_t classId, uint64_t* value) {
  // Cleared before the checks, so the caller reads 0 after a bad class id (3000) or with a null
  // task (status 0).
  if (value) *value = 0;
  if (classId >= ODS_CLASS_COUNT) return 3000;
  if (task && value) *value = reinterpret_cast<uintptr_t>(task->classData[classId].value.ptr);
  return 0;
}

uint32_t OdsClsSetClassData(_tagODSTSK* task, uint32_t classId, uint64_t value) {
  if (classId >= ODS_CLASS_COUNT) return 3000;
  if (!task) return 0;
  task->classData[classId].type = VARIANT_PTR_OBJECT;
  task->classData[classId].value.ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  return 0;
}
