/*
 * Keeps the records of data stream objects and takes them through allocate, open, close and
 * release. Allocation builds a record with a task, a lock, events and five buffers, then starts
 * its service thread. A read open calls the class driver at once, while a write open stays pending
 * until PrvDeferredWriteOpen finds tag 20 in the attributes. The service state, flags, events and
 * buffer lists are shared with the service thread, so close drains the object under its lock.
 * Release closes first, then ends the thread, and only then frees the record.
 */
#include "ods/service/objects.h"

#include <cstring>

#include "dtb/client/path.h"
#include "ods/client/ods_commands.h"
#include "ods/service/buffer_calls.h"
#include "ods/service/buffer_queue.h"
#include "ods/service/class_lookup.h"
#include "ods/service/sender_check.h"
#include "ods/service/service_thread.h"
#include "ods/service/tasks.h"
#include "sup/codec/compress_context.h"
#include "sup/core/brand.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/resource_lock.h"
#include "sup/core/variant_qword.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kBufferCount = 5,
  kDataBufferSize = 1048712,
  kAttributeSignature = 0x57128712,
  kDefaultTag44 = 15000,
  kObjectClosed = 0x70003,
  kEndOfObject = 3085,
  kDrainPollMs = 1,
  kPrivateTaskClass = 833,
  TAG_SIGNATURE = 1,
  TAG_CLASS_ID = 3,
  TAG_PATH = 4,
  TAG_BUILD = 5,
  TAG_20 = 20,
  TAG_44 = 44,
};

// All three marks must hold together: no task lock, not a dummy, and job class 833. FreeRecord
// uses the answer to decide whether the task goes with the object, so a task shared by several
// objects must not match.
bool IsPrivateTask(const _tagODSTSK* task) {
  return task->hTaskLock == 0 && !task->dummy && task->jobClassId == kPrivateTaskClass;
}

// Repeatable: an instance that is already pinned is kept and 0 returned, so a second try at a
// deferred open takes no second pin. On failure classInstance is null, which is how the other
// functions tell that there is no pin to return.
uint32_t PinDriver(_tagODSOBJECT* object) {
  if (object->classInstance) return 0;
  uint32_t status = PrvGetClassInstanceHandle(object->classId, &object->hClassInstance);
  if (status == 0)
    status = SvcGetPointer(HANDLE_TYPE_INSTANCE, object->hClassInstance, &object->classInstance);
  if (status != 0) object->classInstance = nullptr;
  return status;
}

// Clears the pointer so that the next open looks up the driver again, perhaps for another class.
void UnpinDriver(_tagODSOBJECT* object) {
  if (object->classInstance)
    SvcPutPointer(HANDLE_TYPE_INSTANCE, object->hClassInstance, &object->classInstance);
  object->classInstance = nullptr;
}

// Frees whatever of the record was built; the thread has ended.
void FreeRecord(_tagODSOBJECT* object) {
  // Each handle is tested first because BuildRecord may have stopped at any step; whatever it did
  // not reach is skipped.
  if (object->hCompression)
    SvcReleaseCompressionContextEx(object->hCompression, &object->compression);
  if (object->hObjectLock) SvcReleaseResourceLockEx(object->hObjectLock, &object->objectLock);
  if (object->hRunEvent) SvcReleaseSignalEventEx(object->hRunEvent, &object->runEvent);
  if (object->hFreeEvent) SvcReleaseSignalEventEx(object->hFreeEvent, &object->freeEvent);
  if (object->hUsedEvent) SvcReleaseSignalEventEx(object->hUsedEvent, &object->usedEvent);
  if (object->task) {
    // The task must be examined while it is still pinned. The pin goes back next, and only then is
    // a private task released.
    const bool own = IsPrivateTask(object->task);
    SvcPutPointer(ODS_TASK_HANDLE_TYPE, object->hTask, &object->task);
    if (own) PrvReleasePrivateTask(object->hTask);
  }
  PrvReleaseQueuedBuffers(&object->freeList);
  PrvReleaseQueuedBuffers(&object->usedList);
  SvcReleaseIOBuffer(object->currentBuffer);
  object->currentBuffer = nullptr;
  SvcDeinitializeList(&object->freeList);
  SvcDeinitializeList(&object->usedList);
  SvcReleaseAttributeBuffer(object->attributes);
  // Goes last, since every step above reads its handles from the record.
  SvcReleaseResource(ODS_OBJECT_HANDLE_TYPE, object->hObject);
}

// Stops at the first failure and leaves the parts already built in place; the caller cleans up
// with FreeRecord. The task comes early because the object is later registered under
// object->hTask, which is filled in for a private task too.
uint32_t BuildRecord(uint64_t connection, uint64_t taskHandle, _tagODSOBJECT* object) {
  uint32_t status = SvcAllocateAttributeBuffer(&object->attributes);
  if (status != 0) return status;
  object->hTask = taskHandle;
  if (taskHandle)
    status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, taskHandle, &object->task);
  else
    status = PrvAllocatePrivateTask(connection, &object->hTask, &object->task);
  if (status != 0) {
    // Tells FreeRecord that there is no task pin to return and no private task to release.
    object->task = nullptr;
    return status;
  }
  status = SvcAllocateResourceLockEx("Ods: Object Lock", &object->hObjectLock, &object->objectLock);
  if (status == 0)
    status = SvcAllocateCompressionContextEx(&object->hCompression, &object->compression);
  if (status == 0)
    status = SvcAllocateSignalEventEx("Ods: Run Event", &object->hRunEvent, &object->runEvent);
  if (status == 0)
    status =
        SvcAllocateSignalEventEx("Ods: Free Buffer Event", &object->hFreeEvent, &object->freeEvent);
  if (status == 0)
    status = SvcAllocateSignalEventEx("Ods: In-use Buffer Event", &object->hUsedEvent,
                                      &object->usedEvent);
  if (status == 0) status = SvcInitializeList(SVC_LIST_UNLOCKED, &object->freeList);
  if (status == 0) status = SvcInitializeList(SVC_LIST_UNLOCKED, &object->usedList);
  // Puts five buffers on the free list and signals the free event once for each. A buffer that
  // could not be queued belongs to no list, so it is released here rather than by FreeRecord.
  for (uint32_t i = 0; status == 0 && i < kBufferCount; ++i) {
    _tagSYSIO* buffer = nullptr;
    status = SvcAllocateIOBuffer(0, kDataBufferSize, &buffer);
    if (status == 0) status = PrvQueueBuffer(&object->freeList, buffer);
    if (status != 0) {
      SvcReleaseIOBuffer(buffer);
      break;
    }
    SvcSignalEventEx(object->hFreeEvent, object->freeEvent);
  }
  return status;
}

uint32_t ReleaseOne(uint32_t, uint64_t handle) {
  PrvReleaseObject(handle);
  return 0;
}

// Takes the class, subclass and name from the last path component: with three components that is
// index 2. An empty path gives 36, which also keeps count - 1 from wrapping round.
uint32_t LastComponent(_tagODSOBJECT* object) {
  const auto* path = reinterpret_cast<const _tagDTBPATH_HDR*>(object->path);
  _tagDTBCOMP* last = nullptr;
  if (path->count == 0) return 36;
  const uint32_t status = EntGetPathComponentPtr(path, path->count - 1, &last);
  if (status != 0) return status;
  object->classId = last->classId;
  object->subClassId = last->subClassId;
  // strncpy fills the rest of the copied range with zeros, so a short name leaves nothing behind
  // of a longer one from an earlier open.
  strncpy(object->name, last->name, sizeof(object->name) - 1);
  return 0;
}

// The signature, build and class tags go in before the driver is called, the path and tags 20 and
// 44 after it. A failure returns with whatever was done so far, and PrvOpenObject undoes it
// through PrvCloseObject.
uint32_t OpenForRead(_tagODSOBJECT* object, uint32_t compress) {
  uint32_t status = PinDriver(object);
  if (status != 0) return status;
  object->compress = compress;
  object->readFlag = 1;
  uint32_t build = 0;
  SvcGetBuildVersion(&build);
  status = SvcPutTagDword(&object->attributes, TAG_SIGNATURE, kAttributeSignature);
  if (status == 0) status = SvcPutTagDword(&object->attributes, TAG_BUILD, build);
  if (status == 0) status = SvcPutTagDword(&object->attributes, TAG_CLASS_ID, object->classId);
  if (status == 0) status = PrvCallObjectDriver(object, IOCMD_ODS_OBJECT_OPEN);
  if (status != 0) return status;
  // Set as soon as the driver has accepted the open, so that a failure in the steps below still
  // makes PrvCloseObject send the driver its close.
  object->openState = ODS_OPEN_DRIVER;
  const auto* path = reinterpret_cast<const _tagDTBPATH_HDR*>(object->path);
  status = SvcPutTagBytes(&object->attributes, TAG_PATH, EntGetPathLength(path), object->path);
  // Tags 20 and 44 take the values the fields hold after the driver's open. PrvOpenObject set them
  // to 0 and 15000 beforehand, so those are written unless the driver changed them.
  if (status == 0) status = SvcPutTagDword(&object->attributes, TAG_20, object->tag20Value);
  if (status == 0) status = SvcPutTagDword(&object->attributes, TAG_44, object->tag44Value);
  if (status == 0) status = PrvStartServiceWork(object);
  return status;
}

// Pulls the object out of the service thread's work and takes its result.
uint32_t Drain(_tagODSOBJECT* object) {
  // Polls every millisecond until the state is no longer the given one. The lock is dropped during
  // each delay, as the service thread could not otherwise take it to change the state; the caller
  // must hold it on entry and holds it again on return.
  auto waitChange = [object](uint32_t from) {
    while (object->serviceState == from) {
      PrvUnlockObject(object);
      SvcDelay(kDrainPollMs);
      PrvLockObject(object);
    }
  };
  // The flag is set before the event is signalled, so a thread that wakes finds the reason already
  // there. A writer is woken through the used event, a reader through the free event.
  if (object->serviceState == ODS_SERVICE_WRITING) {
    object->objectFlags |= ODS_OBJECT_END_WRITING;
    SvcSignalEventEx(object->hUsedEvent, object->usedEvent);
    waitChange(ODS_SERVICE_WRITING);
    // A zero timeout makes this a poll: it takes up a signal the thread left behind and returns at
    // once when there is none.
    SvcWaitForEventWithTimeoutEx(object->hUsedEvent, object->usedEvent, 0);
  } else if (object->serviceState == ODS_SERVICE_READING) {
    object->objectFlags |= ODS_OBJECT_STOP_READING;
    SvcSignalEventEx(object->hFreeEvent, object->freeEvent);
    waitChange(ODS_SERVICE_READING);
    SvcWaitForEventWithTimeoutEx(object->hFreeEvent, object->freeEvent, 0);
  }
  uint32_t status = 0;
  // The result is taken once: moving on to the acknowledged state and signalling the run event
  // tells the thread that its completion was seen. In any other state the result stays 0.
  if (object->serviceState == ODS_SERVICE_COMPLETE) {
    status = object->completionStatus;
    object->serviceState = ODS_SERVICE_ACKNOWLEDGED;
    SvcSignalEventEx(object->hRunEvent, object->runEvent);
  }
  // Reaching the end of the object is the normal way for a read to finish, so 3085 is not reported
  // as a failure.
  if (status == kEndOfObject) status = 0;
  // Queued data no one will take goes back to the free list.
  while (_tagSYSIO* buffer = PrvDequeueBuffer(&object->usedList))
    PrvGiveBackBuffer(__FILE__, __LINE__, object, buffer);
  // The buffer being worked on is on neither list, so it has to be given back separately; position
  // and room described that buffer and are cleared with it.
  if (object->currentBuffer) PrvGiveBackBuffer(__FILE__, __LINE__, object, object->currentBuffer);
  object->currentBuffer = nullptr;
  object->bufferPosition = object->bufferRoom = 0;
  return status;
}

}  // namespace

// The driver receives the whole record as its first argument and can read and change its fields.
// The second argument is null for opcodes that carry no buffer. The instance must be pinned.
uint32_t PrvCallObjectDriver(_tagODSOBJECT* object, uint32_t opcode, _tagSYSIO* buffer) {
  _tagVariant arguments[2] = {};
  arguments[0].type = VARIANT_PTR_OBJECT;
  arguments[0].value.ptr = object;
  arguments[1].type = VARIANT_PTR_OBJECT;
  arguments[1].value.ptr = buffer;
  return SvcCallDriver(object->classInstance, opcode, arguments);
}

void PrvLockObject(_tagODSOBJECT* object) {
  SvcLockResourceEx(object->hObjectLock, object->objectLock);
}

void PrvUnlockObject(_tagODSOBJECT* object) {
  SvcUnlockResourceEx(object->hObjectLock, object->objectLock);
}

uint32_t PrvCheckObjectSender(uint64_t handle, uint64_t connection) {
  _tagODSOBJECT* object = nullptr;
  uint32_t status = SvcGetPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  if (status != 0) return status;
  // The task handle is copied out so that the pin can be returned before the check. An object has
  // no access rule of its own: whoever may use its task may use it.
  const uint64_t task = object->hTask;
  SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  return PrvCheckSender(ODS_TASK_HANDLE_TYPE, task, connection);
}

// Either returns a ready object or undoes everything and sets the handle to 0.
uint32_t PrvAllocateObject(uint64_t connection, uint64_t taskHandle, uint64_t* handle) {
  _tagODSOBJECT* object = nullptr;
  uint32_t status =
      SvcAllocateResource(ODS_OBJECT_HANDLE_TYPE, sizeof(_tagODSOBJECT), "Ods: Object Handle",
                          handle, reinterpret_cast<void**>(&object));
  if (status != 0) return status;
  object->hObject = *handle;
  status = BuildRecord(connection, taskHandle, object);
  if (status == 0) status = PrvStartServiceThread(object);
  // The owner is what lets PrvReleaseTaskObjects find the object. It is set before the handle is
  // made ready, so no ready object lacks an owner.
  if (status == 0)
    status = SvcSetOwner(ODS_OBJECT_HANDLE_TYPE, *handle, ODS_TASK_HANDLE_TYPE, object->hTask);
  if (status == 0) status = SvcSetResourceReady(ODS_OBJECT_HANDLE_TYPE, *handle);
  if (status != 0) {
    // The thread is ended before the record is freed, because it works on the same record.
    PrvEndServiceThread(object);
    FreeRecord(object);
    *handle = 0;
  }
  return status;
}

uint32_t PrvOpenObject(uint64_t handle, const void* path, uint32_t mode, uint32_t options,
                       uint32_t compress, uint32_t openValue) {
  _tagODSOBJECT* object = nullptr;
  uint32_t status = SvcGetPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  if (status != 0) return status;
  // A nonzero mode means the object is still open; only PrvCloseObject sets it back to 0. The
  // fields below may therefore be reset without disturbing a running transfer.
  if (object->mode != 0) {
    SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
    return 3;
  }
  SvcClearAttributes(object->attributes);
  object->readFlag = object->writeFlag = 0;
  object->bufferPosition = object->bufferRoom = 0;
  object->tag20Value = object->objectStatus = 0;
  memset(object->driverWords, 0, sizeof(object->driverWords));
  object->openState = ODS_OPEN_CLOSED;
  object->tag44Value = kDefaultTag44;
  memset(object->path, 0, sizeof(object->path));
  memcpy(object->path, path, EntGetPathLength(static_cast<const _tagDTBPATH_HDR*>(path)));
  status = LastComponent(object);
  // Set even when the path was refused; the close at the end clears it again, so the object can be
  // opened anew.
  object->mode = mode;
  object->options = options;
  object->openValue = openValue;
  if (status == 0) {
    if (mode == ODS_OBJECT_MODE_BACKUP) {
      status = OpenForRead(object, compress);
    } else if (mode == ODS_OBJECT_MODE_RESTORE) {
      object->compress = 0;
      object->writeFlag = 1;
      // A restore has no attributes yet, so the driver is neither pinned nor called here.
      // PrvDeferredWriteOpen does both later.
      object->openState = ODS_OPEN_WRITE_PENDING;
    } else {
      status = 36;
    }
  }
  // Also right for an open that stopped halfway: close returns the driver pin if there is one and
  // calls the driver only if its open had succeeded. Its result is dropped in favour of the first
  // error.
  if (status != 0) PrvCloseObject(handle, 0);
  SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  return status;
}

// May be called repeatedly: without a pending open it returns 0 and does nothing. If tag 20 is
// missing the state stays pending and a later call tries again; if the driver refuses, the state
// becomes closed and there is no second try.
uint32_t PrvDeferredWriteOpen(_tagODSOBJECT* object) {
  if (object->openState != ODS_OPEN_WRITE_PENDING || object->mode == ODS_OBJECT_MODE_BACKUP)
    return 0;
  if (object->mode != ODS_OBJECT_MODE_RESTORE) return 36;
  // Still pending after these: the attributes may yet bring tag 20.
  uint32_t status = PinDriver(object);
  if (status == 0) status = SvcGetTagDwordEx(object->attributes, TAG_20, &object->tag20Value);
  if (status != 0) return status;
  // Unlike tag 20 this one is optional; without it the value is 15000.
  if (SvcGetTagDwordEx(object->attributes, TAG_44, &object->tag44Value) != 0)
    object->tag44Value = kDefaultTag44;
  // The reads above moved through the attributes, so they are rewound before the driver gets the
  // object.
  SvcSeekToStart(object->attributes);
  uint32_t taskOptions = 0;
  // Takes the second 32-bit word of the task's options, bytes 4 to 7, and adds its bits to those
  // given at open.
  memcpy(&taskOptions, object->task->bvrOptions + sizeof(uint32_t), sizeof(taskOptions));
  object->options |= taskOptions;
  status = PrvCallObjectDriver(object, IOCMD_ODS_OBJECT_OPEN);
  if (status != 0) {
    object->openState = ODS_OPEN_CLOSED;
    return status;
  }
  object->openState = ODS_OPEN_DRIVER;
  return PrvStartServiceWork(object);
}

// Also accepts an object that is already closed, which the failure path of PrvOpenObject and
// PrvReleaseObject depend on. The driver is then not called, but buffers, flags and the pin are
// still cleared.
uint32_t PrvCloseObject(uint64_t handle, uint32_t closeStatus) {
  _tagODSOBJECT* object = nullptr;
  uint32_t status = SvcGetPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  if (status != 0) return status;
  uint32_t openStatus = 0;
  if (object->openState == ODS_OPEN_DRIVER) {
    Msg(ODSOBJECT, "Ods: Closing object %s", object->name);
  } else if (object->openState == ODS_OPEN_WRITE_PENDING) {
    // A write object closed before its open was run is opened now, so that it still reaches its
    // driver. If that fails, the error is kept and the rest of the close goes ahead.
    openStatus = PrvDeferredWriteOpen(object);
  } else if (object->openState != ODS_OPEN_CLOSED) {
    SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
    return 3;
  }
  _tagVariant data[2] = {};
  SetVariantQword(&data[0], handle);
  SetVariantQword(&data[1], closeStatus);
  SvcRaiseEvent(kObjectClosed, data);
  PrvLockObject(object);
  // Must come before the driver's close, so that the service thread is no longer reading or
  // writing through the driver.
  const uint32_t drained = Drain(object);
  object->objectFlags = 0;
  // Merged in before the driver is called, so that its close can see the caller's close status in
  // the options.
  object->options |= closeStatus;
  uint32_t closed = 0;
  if (object->classInstance) {
    if (object->openState != ODS_OPEN_CLOSED && openStatus == 0)
      closed = PrvCallObjectDriver(object, IOCMD_ODS_OBJECT_CLOSE);
    UnpinDriver(object);
  }
  // The earliest cause wins. With no open error, a driver close of 5 and a drained status of 7,
  // the result is 5.
  status = openStatus ? openStatus : closed ? closed : drained;
  object->mode = object->openState = object->readFlag = object->writeFlag = 0;
  // Bits gather over all objects of the task: statuses 2 and 4 from two objects leave 6 set.
  object->task->closeStatus |= object->objectStatus;
  // A read or write command waiting on the object sees it closed.
  SvcSignalEventEx(object->hUsedEvent, object->usedEvent);
  SvcSignalEventEx(object->hFreeEvent, object->freeEvent);
  PrvUnlockObject(object);
  SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  return status;
}

// The pin taken here keeps the record in place while the object is closed and its thread ended. It
// must be returned before the handle is taken out of service.
uint32_t PrvReleaseObject(uint64_t handle) {
  _tagODSOBJECT* object = nullptr;
  uint32_t status = SvcGetPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  if (status != 0) return status;
  PrvCloseObject(handle, 0);
  PrvEndServiceThread(object);
  SvcPutPointer(ODS_OBJECT_HANDLE_TYPE, handle, &object);
  status =
      SvcSetResourceNotReady(ODS_OBJECT_HANDLE_TYPE, handle, reinterpret_cast<void**>(&object));
  // Status 8 means the handle is no longer ready, so the record is left alone and the call still
  // succeeds.
  if (status == 8) return 0;
  if (status != 0) return status;
  FreeRecord(object);
  return 0;
}

void PrvReleaseTaskObjects(uint64_t task) {
  SvcEnumResourcesEx(ODS_OBJECT_HANDLE_TYPE, ODS_TASK_HANDLE_TYPE, task, ReleaseOne);
}
