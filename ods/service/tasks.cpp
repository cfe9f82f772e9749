/*
 * Task records are built, handed out by handle and taken down here, in three kinds: full tasks
 * with a lock and job data, dummy tasks with catalog access alone, and private tasks with neither.
 * Whether hTaskLock is set decides which release a record gets. The allocate commands fill a
 * record step by step and pass the status to Publish, which either makes it ready or frees it. A
 * full release marks the task, waits for running phases, releases its objects, ends open phases
 * and then frees the record. Stop, shutdown and lost connections walk the handles and use these
 * same releases.
 */
#include "ods/service/tasks.h"

#include <cstring>

#include "dtb/client/context.h"
#include "dtb/client/object_calls.h"
#include "dtb/client/property_calls.h"
#include "dtb/client/view.h"
#include "ods/client/ods_commands.h"
#include "ods/service/command_table.h"
#include "ods/service/objects.h"
#include "ods/service/sender_check.h"
#include "ods/service/task_phases.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/resource_lock.h"
#include "sup/core/system_info.h"
#include "sup/core/variant_qword.h"
#include "sup/net/command_packet.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kTaskReleased = 0x70002, kBusyPollMs = 2, kPrivateTaskClass = 833 };

// The record's catalog state, whatever of it exists.
void ReleaseCatalogState(_tagODSTSK* task) {
  if (task->hContext) EntReleaseContext(task->hContext);
  // The view was connected through hViewContext, so it is released before that context.
  if (task->hView) EntReleaseView(task->hView);
  if (task->hViewContext) EntReleaseContext(task->hViewContext);
  task->hContext = task->hView = task->hViewContext = 0;
}

// Frees the record and what hangs on it. The handle must be out of service or never have been made
// ready, and hTask must be set, because the last call frees the resource by it; the record is not
// to be touched afterwards.
void ReleaseRecord(_tagODSTSK* task) {
  SvcDeinitializeList(&task->firstList);
  SvcDeinitializeList(&task->secondList);
  SvcDeinitializeList(&task->thirdList);
  if (task->hTaskLock) SvcReleaseResourceLockEx(task->hTaskLock, &task->taskLock);
  task->hTaskLock = 0;
  ReleaseCatalogState(task);
  SvcReleaseResource(ODS_TASK_HANDLE_TYPE, task->hTask);
}

// Both contexts authenticated with the ticket, the view on the server view.
uint32_t ConnectCatalog(_tagODSTSK* task) {
  // Stops at the first failure and leaves what was made in the record, where ReleaseCatalogState
  // finds it. hViewContext has to be authenticated before the view is connected through it.
  uint32_t status = EntAllocateContext(&task->hViewContext);
  if (status == 0) status = EntAuthenticate(task->hViewContext, &task->ticket);
  if (status == 0)
    status = EntConnectView(task->hViewContext, task->hServerView, 0, nullptr, &task->hView);
  if (status == 0) status = EntAllocateContext(&task->hContext);
  if (status == 0) status = EntAuthenticate(task->hContext, &task->ticket);
  return status;
}

// Needs the view from ConnectCatalog. Fills in the job object and its class, the object of this
// node and the job's option block; a failure at one of them fails the allocation.
uint32_t ReadJob(_tagODSTSK* task) {
  uint32_t status = EntGetObject(task->hView, &task->jobObjectId, 0, &task->jobObject);
  if (status != 0) return status;
  task->jobClassId = task->jobObject.classId;
  status = SvcGetNodeObjectId(&task->nodeObjectId);
  if (status == 0) status = EntGetObject(task->hView, &task->nodeObjectId, 0, &task->nodeObject);
  if (status == 0)
    status = EntGetProperty(task->hView, &task->jobObjectId, ODS_BVR_OPTIONS_PROPERTY,
                            ODS_BVR_OPTIONS_SIZE, 0, task->bvrOptions);
  return status;
}

uint32_t InitLists(_tagODSTSK* task) {
  uint32_t status = SvcInitializeList(SVC_LIST_UNLOCKED, &task->firstList);
  if (status == 0) status = SvcInitializeList(SVC_LIST_UNLOCKED, &task->secondList);
  if (status == 0) status = SvcInitializeList(SVC_LIST_UNLOCKED, &task->thirdList);
  return status;
}

// Makes the task ready and replies with its handle; after a failure on the
// way, releases what was made.
uint32_t Publish(uint32_t status, _tagODSTSK* task, _tagSYSCMD_HDR* packet) {
  if (status == 0) status = SvcSetResourceReady(ODS_TASK_HANDLE_TYPE, task->hTask);
  if (status != 0) {
    // After this the record is gone, so a caller must not use its task pointer once Publish has
    // returned an error.
    ReleaseRecord(task);
    return status;
  }
  reinterpret_cast<_tagSVC_ODS_TASK_ALLOCATE*>(packet)->reply.taskHandle = task->hTask;
  return SvcSetCommandLength(packet, sizeof(_tagSYSCMD_HDR) + sizeof(uint64_t));
}

// Answers false also when the handle can no longer be pinned; ReleaseByKind then takes the dummy
// road, whose own status for the handle is dropped.
bool HasLock(uint64_t handle) {
  _tagODSTSK* task = nullptr;
  if (SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle, &task) != 0) return false;
  const bool locked = task->hTaskLock != 0;
  SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  return locked;
}

// 0 when the sender may use the task and it is of the wanted kind.
uint32_t CheckTask(uint64_t handle, uint64_t connection, bool wantLock) {
  _tagODSTSK* task = nullptr;
  uint32_t status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  if (status != 0) return status;
  status = PrvCheckSender(ODS_TASK_HANDLE_TYPE, handle, connection);
  // The lock tells the kinds apart. Without this test a full task could go through the dummy
  // release, which sends no end phases to the drivers.
  if (status == 0 && (task->hTaskLock != 0) != wantLock) {
    Msg(CRITICAL, "Ods: Task %h is not of the kind the command releases", handle);
    status = 36;
  }
  SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  return status;
}

// The callback of PrvReleaseAllTasks. It answers 0 whatever the release came to, so one failed
// task is not reported to the walk.
uint32_t ReleaseByKind(uint32_t, uint64_t handle) {
  if (HasLock(handle))
    PrvReleaseTask(handle);
  else
    PrvReleaseDummyTask(handle);
  return 0;
}

uint32_t CancelTask(uint32_t, uint64_t handle) {
  _tagODSTSK* task = nullptr;
  if (SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle, &task) != 0) return 0;
  // Dummy and private tasks have no lock and are left as they are.
  if (task->hTaskLock) {
    PrvLockTask(task);
    task->taskFlags |= ODS_TASK_CANCEL;
    PrvUnlockTask(task);
  }
  SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  return 0;
}

}  // namespace

void PrvLockTask(_tagODSTSK* task) {
  // Without a lock this does nothing, as does the unlock, so callers need not ask for the kind
  // first.
  if (task->hTaskLock) SvcLockResourceEx(task->hTaskLock, task->taskLock);
}

void PrvUnlockTask(_tagODSTSK* task) {
  if (task->hTaskLock) SvcUnlockResourceEx(task->hTaskLock, task->taskLock);
}

uint32_t PrvAllocateTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet) {
  if (length < sizeof(_tagSVC_ODS_TASK_ALLOCATE)) return 36;
  // A copy, because the reply is written into the same packet later.
  const auto request = reinterpret_cast<_tagSVC_ODS_TASK_ALLOCATE*>(packet)->request;
  uint64_t handle = 0;
  _tagODSTSK* task = nullptr;
  uint32_t status =
      SvcAllocateResource(ODS_TASK_HANDLE_TYPE, sizeof(_tagODSTSK), "Ods: Task Control", &handle,
                          reinterpret_cast<void**>(&task));
  if (status != 0) return status;
  task->hTask = handle;
  status = SvcAllocateResourceLockEx("Ods: Task Lock", &task->hTaskLock, &task->taskLock);
  // Zeroed so that ReleaseRecord does not release a lock that was never made. There is no early
  // return: the failed status skips the steps below and reaches Publish, which frees the record.
  if (status != 0) task->hTaskLock = 0;
  task->jobObjectId = request.jobId;
  task->requestValue1 = request.first;
  task->hServerView = request.viewHandle;
  task->requestValue2 = request.second;
  task->requestFlags = request.word;
  task->ticket = request.ticket;
  if (status == 0) status = ConnectCatalog(task);
  if (status == 0) status = ReadJob(task);
  if (status == 0)
    status = SvcSetOwner(ODS_TASK_HANDLE_TYPE, handle, HANDLE_TYPE_CONNECTION, connection);
  // The lists come last; the handle is made ready in Publish, when the whole record has been
  // filled.
  if (status == 0) status = InitLists(task);
  return Publish(status, task, packet);
}

uint32_t PrvAllocateDummyTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                     _tagSYSCMD_HDR* packet) {
  if (length < sizeof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE)) return 36;
  const auto request = reinterpret_cast<_tagSVC_ODS_DUMMY_TASK_ALLOCATE*>(packet)->request;
  uint64_t handle = 0;
  _tagODSTSK* task = nullptr;
  uint32_t status = SvcAllocateResource(ODS_TASK_HANDLE_TYPE, sizeof(_tagODSTSK), "Ods: Dummy task",
                                        &handle, reinterpret_cast<void**>(&task));
  if (status != 0) return status;
  status = SvcSetOwner(ODS_TASK_HANDLE_TYPE, handle, HANDLE_TYPE_CONNECTION, connection);
  task->hTask = handle;
  task->ticket = request.ticket;
  task->hServerView = request.viewHandle;
  if (status == 0) status = ConnectCatalog(task);
  // Set even after a failure, which does no harm to the result since Publish then frees the
  // record.
  task->dummy = 1;
  return Publish(status, task, packet);
}

uint32_t PrvReleaseTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet) {
  if (length < sizeof(_tagSYSCMD_HDR) + sizeof(uint64_t)) return 36;
  const uint64_t handle = reinterpret_cast<_tagSVC_ODS_TASK_RELEASE*>(packet)->taskHandle;
  uint32_t status = CheckTask(handle, connection, true);
  if (status == 0) status = PrvReleaseTask(handle);
  SvcSetCommandLength(packet, sizeof(_tagSYSCMD_HDR));
  return status == 8 ? 0 : status;  // 8: another release is under way
}

uint32_t PrvReleaseDummyTaskCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet) {
  if (length < sizeof(_tagSVC_ODS_DUMMY_TASK_RELEASE)) return 36;
  const uint64_t handle = reinterpret_cast<_tagSVC_ODS_DUMMY_TASK_RELEASE*>(packet)->taskHandle;
  uint32_t status = CheckTask(handle, connection, false);
  if (status == 0) status = PrvReleaseDummyTask(handle);
  SvcSetCommandLength(packet, sizeof(_tagSYSCMD_HDR));
  return status == 8 ? 0 : status;
}

uint32_t PrvReleaseTask(uint64_t handle) {
  _tagODSTSK* task = nullptr;
  uint32_t status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  if (status != 0) return status;
  PrvLockTask(task);
  // Test and set happen in one hold of the lock, so a single caller does the work. Later callers
  // get 0 at once, possibly while the first is still releasing.
  const bool first = task->releasing == 0;
  task->releasing = 1;
  PrvUnlockTask(task);
  if (!first) {
    SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
    return 0;
  }
  Msg(ODSOBJECT, "Ods: Releasing ods task %h", handle);
  PrvLockTask(task);
  // Set before the wait below, so that a driver that checks for cancel during a phase gets 66 and
  // can give up early.
  task->taskFlags |= ODS_TASK_CANCEL;
  PrvUnlockTask(task);
  // A phase request in flight holds the count while it broadcasts.
  for (;;) {
    PrvLockTask(task);
    const uint32_t busy = task->busyCount;
    // The lock is dropped between looks, because the phase request needs it to lower the count. No
    // new phase can start, as releasing is already set.
    PrvUnlockTask(task);
    if (busy == 0) break;
    SvcDelay(kBusyPollMs);
  }
  PrvReleaseTaskObjects(handle);
  // Safe to ask for phases that never began: the walk visits classes whose bit is set and sends
  // nothing for the others. The objects are released before the drivers hear the end.
  PrvEndBroadcast(task, IOCMD_ODS_SNAP_END, ODS_PHASE_BIT_SNAP);
  PrvEndBroadcast(task, IOCMD_ODS_BACKUP_END, ODS_PHASE_BIT_BACKUP_INITIALIZED);
  PrvEndBroadcast(task, IOCMD_ODS_RESTORE_END, ODS_PHASE_BIT_RESTORE);
  // This call's own pin goes back before the record is taken out of service;
  // SvcSetResourceNotReady then supplies the pointer again.
  SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  _tagVariant data{};
  SetVariantQword(&data, handle);
  // The event carries the handle alone and is raised once the end phases have been sent, while the
  // record still exists.
  SvcRaiseEvent(kTaskReleased, &data);
  status = SvcSetResourceNotReady(ODS_TASK_HANDLE_TYPE, handle, reinterpret_cast<void**>(&task));
  if (status == 8) return 0;
  if (status != 0) return status;
  ReleaseRecord(task);
  return 0;
}

uint32_t PrvReleaseDummyTask(uint64_t handle) {
  // Objects pin their task; a private task goes with its last object.
  PrvReleaseTaskObjects(handle);
  _tagODSTSK* task = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(ODS_TASK_HANDLE_TYPE, handle, reinterpret_cast<void**>(&task));
  // As in PrvReleaseTask, 8 counts as success: another release has the record. No end phases are
  // due, since the phase command refuses tasks without a lock.
  if (status == 8) return 0;
  if (status != 0) return status;
  Msg(ODSOBJECT, "Ods: Releasing ods dummy task %h", handle);
  ReleaseRecord(task);
  return 0;
}

// Makes no lock, contexts or view, so cancel and phases do not apply to such a task. On success
// the pin taken here stays with the caller, who has to give it back before the task can be
// released.
uint32_t PrvAllocatePrivateTask(uint64_t connection, uint64_t* handle, _tagODSTSK** task) {
  _tagODSTSK* record = nullptr;
  uint32_t status = SvcAllocateResource(ODS_TASK_HANDLE_TYPE, sizeof(_tagODSTSK), "Ods: Ods task",
                                        handle, reinterpret_cast<void**>(&record));
  if (status != 0) return status;
  record->hTask = *handle;
  record->jobClassId = kPrivateTaskClass;
  status = SvcSetOwner(ODS_TASK_HANDLE_TYPE, *handle, HANDLE_TYPE_CONNECTION, connection);
  if (status == 0) status = SvcSetResourceReady(ODS_TASK_HANDLE_TYPE, *handle);
  if (status == 0) status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, *handle, task);
  if (status != 0) {
    // Nothing but the resource itself has been made, so it is freed directly and not through
    // ReleaseRecord.
    SvcReleaseResource(ODS_TASK_HANDLE_TYPE, *handle);
    *handle = 0;
  }
  return status;
}

// Unlike PrvReleaseDummyTask this does not release objects first, so it must not be called while
// the task still has some.
uint32_t PrvReleasePrivateTask(uint64_t handle) {
  _tagODSTSK* task = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(ODS_TASK_HANDLE_TYPE, handle, reinterpret_cast<void**>(&task));
  if (status == 8) return 0;
  if (status != 0) return status;
  ReleaseRecord(task);
  return 0;
}

void PrvReleaseAllTasks(uint64_t connection) {
  // With connection 0 both the owner type and the owner are 0, which walks the tasks of all
  // connections; otherwise the walk is limited to tasks owned by that connection.
  SvcEnumResourcesEx(ODS_TASK_HANDLE_TYPE, connection ? uint32_t(HANDLE_TYPE_CONNECTION) : 0u,
                     connection, ReleaseByKind);
}

// Sets bits and returns without waiting; the records stay until a release takes them.
void PrvCancelAllTasks() { SvcEnumResources(ODS_TASK_HANDLE_TYPE, CancelTask); }
