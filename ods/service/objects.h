// Object data stream objects: allocate, open, close and release, the
// deferred write open and the start of the service thread's work.
#pragma once

#include <cstdint>

#include "ods/service/class_driver.h"

enum : uint32_t {
  ODS_THREAD_NONE = 0,
  ODS_THREAD_RUNNING = 1,
  ODS_THREAD_ENDING = 2,
  ODS_SERVICE_IDLE = 0,
  ODS_SERVICE_READING = 1,
  ODS_SERVICE_WRITING = 2,
  ODS_SERVICE_COMPLETE = 3,
  ODS_SERVICE_ACKNOWLEDGED = 4,
  ODS_OPEN_CLOSED = 0,
  ODS_OPEN_DRIVER = 1,
  ODS_OPEN_WRITE_PENDING = 2,
};

// taskHandle 0 gives the object a private task owned by the connection.
uint32_t PrvAllocateObject(uint64_t connection, uint64_t taskHandle, uint64_t* handle);
uint32_t PrvOpenObject(uint64_t handle, const void* path, uint32_t mode, uint32_t options,
                       uint32_t compress, uint32_t openValue);
uint32_t PrvCloseObject(uint64_t handle, uint32_t closeStatus);
uint32_t PrvReleaseObject(uint64_t handle);
// Every object the task owns.
void PrvReleaseTaskObjects(uint64_t task);
// Runs the pending write open of a pinned object (0 when none is pending).
uint32_t PrvDeferredWriteOpen(_tagODSOBJECT* object);

// 0 when the connection may use the object: the sender check of its task.
uint32_t PrvCheckObjectSender(uint64_t handle, uint64_t connection);

// Sends an object opcode to the object's driver: [object(, buffer)].
uint32_t PrvCallObjectDriver(_tagODSOBJECT* object, uint32_t opcode, _tagSYSIO* buffer = nullptr);

// Under the object lock.
void PrvLockObject(_tagODSOBJECT* object);
void PrvUnlockObject(_tagODSOBJECT* object);
