/*
 * A worker thread carries out one whole-object driver read or write at a time, steered by
 * serviceState under the object lock. PrvStartServiceWork finds it IDLE and signals the run event;
 * the thread moves to READING or WRITING, then to COMPLETE, and holds that result until the state
 * becomes ACKNOWLEDGED or the thread is asked to end. The lock is given up around driver calls and
 * waits, so states are tested again afterwards.
 */
#include "ods/service/service_thread.h"

#include "ods/service/buffer_calls.h"
#include "ods/service/objects.h"
#include "sup/core/resource_lock.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kThreadStack = 0x20000,
  kEndStepMs = 100,
  kEndOfObject = 3085,
  kBusy = 3161,
};

// Waits on the run event with the lock given up.
void WaitRun(_tagODSOBJECT* object) {
  PrvUnlockObject(object);
  SvcWaitForEventEx(object->hRunEvent, object->runEvent);
  PrvLockObject(object);
}

// One whole-object read or write, then the wait for close to take the
// result; the other side's buffer waiter is woken to see the end.
void RunWork(_tagODSOBJECT* object, bool reading) {
  // The state leaves IDLE before the lock is dropped; PrvStartServiceWork waits for that change.
  object->serviceState = reading ? ODS_SERVICE_READING : ODS_SERVICE_WRITING;
  Msg(ODS_TRACE, reading ? "Ods: Srv reading object" : "Ods: Srv writing object");
  PrvUnlockObject(object);
  uint32_t status =
      PrvCallObjectDriver(object, reading ? IOCMD_ODS_READ_OBJECT : IOCMD_ODS_WRITE_OBJECT);
  // A read that the driver ends with 0 is reported as 3085, the end of the object; a write keeps
  // its 0.
  if (reading && status == 0) status = kEndOfObject;
  if (reading)
    OdsClsReadFlushData_Trace(__FILE__, __LINE__, object);
  else
    OdsClsWriteFlushData_Trace(__FILE__, __LINE__, object);
  PrvLockObject(object);
  Msg(ODS_TRACE,
      reading ? "Ods: Srv read complete with status %ld"
              : "Ods: Srv write complete with status %ld",
      long(status));
  // Status and state change in one hold of the lock, so whoever sees COMPLETE under the lock also
  // finds its status.
  object->completionStatus = status;
  object->serviceState = ODS_SERVICE_COMPLETE;
  Msg(ODS_TRACE, "Ods: Srv waiting with completion status %ld", long(status));
  const uint64_t event = reading ? object->hUsedEvent : object->hFreeEvent;
  _tagSYSSEM* record = reading ? object->usedEvent : object->freeEvent;
  SvcSignalEventEx(event, record);
  while (object->serviceState != ODS_SERVICE_ACKNOWLEDGED && object->threadState == 1)
    WaitRun(object);
  object->completionStatus = 0;
  // The signal given above, unless the other side took it.
  SvcWaitForEventWithTimeoutEx(event, record, 0);
}

uint32_t ServiceThread(uint32_t, _tagVariant* arguments) {
  auto* object = static_cast<_tagODSOBJECT*>(arguments[0].value.ptr);
  PrvLockObject(object);
  for (;;) {
    object->serviceState = ODS_SERVICE_IDLE;
    Msg(ODS_TRACE, "Ods: Srv waiting for next object");
    WaitRun(object);
    if (object->threadState != ODS_THREAD_RUNNING) break;
    if (object->openState != ODS_OPEN_DRIVER) continue;  // a stale wake-up
    if (object->readFlag)
      RunWork(object, true);
    else if (object->writeFlag)
      RunWork(object, false);
  }
  object->threadState = ODS_THREAD_NONE;
  PrvUnlockObject(object);
  return 0;
}

}  // namespace

uint32_t PrvStartServiceThread(_tagODSOBJECT* object) {
  _tagVariant argument{};
  argument.type = VARIANT_PTR_OBJECT;
  argument.value.ptr = object;
  // Set before the thread is made, so its first wake-up cannot test an older value.
  object->threadState = ODS_THREAD_RUNNING;
  const uint32_t status =
      SvcAllocateThread(ServiceThread, "Ods: Service Thread", kThreadStack, 1, &argument);
  if (status != 0) object->threadState = ODS_THREAD_NONE;
  return status;
}

uint32_t PrvStartServiceWork(_tagODSOBJECT* object) {
  PrvLockObject(object);
  for (;;) {
    if (object->threadState != ODS_THREAD_RUNNING) {
      PrvUnlockObject(object);
      return 3;  // no thread to run the work
    }
    const uint32_t state = object->serviceState;
    if (state == ODS_SERVICE_IDLE) break;
    // ACKNOWLEDGED means the thread is on its way back to IDLE and is worth waiting for. Other
    // states belong to work that is running or whose result has not been taken.
    if (state != ODS_SERVICE_ACKNOWLEDGED) {
      PrvUnlockObject(object);
      return kBusy;
    }
    PrvUnlockObject(object);
    SvcDispatch();
    PrvLockObject(object);
  }
  SvcSignalEventEx(object->hRunEvent, object->runEvent);
  // Wait until the thread has taken up the work. A quick read cannot be missed, because COMPLETE
  // stays until it is acknowledged.
  while (object->serviceState == ODS_SERVICE_IDLE && object->threadState == ODS_THREAD_RUNNING) {
    PrvUnlockObject(object);
    SvcDispatch();
    PrvLockObject(object);
  }
  PrvUnlockObject(object);
  return 0;
}

void PrvEndServiceThread(_tagODSOBJECT* object) {
  PrvLockObject(object);
  const bool running = object->threadState == ODS_THREAD_RUNNING;
  if (running) {
    // ENDING stops the main loop and also the wait for an acknowledgement in RunWork.
    object->threadState = ODS_THREAD_ENDING;
    SvcSignalEventEx(object->hRunEvent, object->runEvent);
  }
  while (object->threadState != ODS_THREAD_NONE) {
    PrvUnlockObject(object);
    SvcDelay(kEndStepMs);
    PrvLockObject(object);
  }
  PrvUnlockObject(object);
  // The thread may still be leaving the lock it gave up last.
  if (running) SvcDelay(kEndStepMs);
}
