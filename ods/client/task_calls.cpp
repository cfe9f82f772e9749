/*
 * Builds the task requests and sends each as a single PrvOdsCall exchange. The two allocating
 * calls return a task handle through their out-parameter, and the other calls take that handle
 * back as the only link to the task; no task state is kept on this side. Calls with the same
 * packet layout share a helper: SendPhase for the phase requests, SendTaskWord for the job task's
 * release and backup run. Only the dummy task allocation touches a local object, the client view
 * it has to translate.
 */
#include "ods/client/task_calls.h"

#include "dtb/client/context.h"
#include "dtb/client/view.h"
#include "ods/client/ods_frame.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"

namespace {

// The smallest reply accepted by both allocations: the command header and the 8-byte task handle.
// A shorter reply fails the length check in PrvOdsCall, and the caller's handle stays untouched.
constexpr uint32_t kTaskReply = SYS_CMD_HEADER_LENGTH + sizeof(uint64_t);

// The phases differ only in the number placed in the packet. Nothing here checks their order or
// whether the task exists; the service's status is returned as it comes.
uint32_t SendPhase(uint64_t connection, uint64_t task, uint32_t phase) {
  return PrvOdsCall<_tagSVC_ODS_TASK_CONTROL>(connection, ODSCMD_TASK_CONTROL,
                                              sizeof(_tagSVC_ODS_TASK_CONTROL),
                                              [&](_tagSVC_ODS_TASK_CONTROL* p) {
                                                p->phase = phase;
                                                p->taskHandle = task;
                                              });
}

// Release and backup run share the _tagSVC_ODS_TASK_RELEASE layout, so only the command number
// tells them apart.
uint32_t SendTaskWord(uint64_t connection, uint32_t command, uint64_t task, uint32_t word) {
  return PrvOdsCall<_tagSVC_ODS_TASK_RELEASE>(connection, command, sizeof(_tagSVC_ODS_TASK_RELEASE),
                                              [&](_tagSVC_ODS_TASK_RELEASE* p) {
                                                p->taskHandle = task;
                                                p->word = word;
                                              });
}

}  // namespace

uint32_t EntOdsAllocateTask(uint64_t connection, const _tagGuid* jobId, uint64_t first,
                            uint64_t viewHandle, uint64_t second, uint32_t word,
                            const _tagDTBTKT* ticket, uint64_t* task) {
  // Checked before the exchange because the fill step dereferences jobId and ticket, and the read
  // step writes through task, while the command is already open on the connection.
  if (!jobId || !ticket || !task) return SVC_BAD_ARGUMENT;
  return PrvOdsCall<_tagSVC_ODS_TASK_ALLOCATE>(
      connection, ODSCMD_TASK_ALLOCATE, sizeof(_tagSVC_ODS_TASK_ALLOCATE), kTaskReply,
      [&](_tagSVC_ODS_TASK_ALLOCATE* p) {
        // The job id and ticket are copied into the packet, so the caller's structures are not
        // needed after the call returns.
        p->request.jobId = *jobId;
        p->request.first = first;
        p->request.viewHandle = viewHandle;
        p->request.second = second;
        p->request.word = word;
        p->request.ticket = *ticket;
      },
      [&](const _tagSVC_ODS_TASK_ALLOCATE* p) { *task = p->reply.taskHandle; });
}

uint32_t EntOdsReleaseTask(uint64_t connection, uint64_t task, uint32_t word) {
  return SendTaskWord(connection, ODSCMD_TASK_RELEASE, task, word);
}

uint32_t EntOdsRunBackupTask(uint64_t connection, uint64_t task, uint32_t word) {
  return SendTaskWord(connection, ODSCMD_TASK_RUN_BACKUP, task, word);
}

// Works like EntOdsAllocateTask but takes the client's view handle, which must first be resolved
// to the service's own handle for that view.
uint32_t EntOdsAllocateDummyTask(uint64_t connection, uint64_t view, const _tagDTBTKT* ticket,
                                 uint64_t* task) {
  if (!ticket || !task) return SVC_BAD_ARGUMENT;
  _tagENTVIEW* record = nullptr;
  // Pins the view record. On failure there is nothing to unpin and no command has been sent, so
  // the status goes straight back.
  uint32_t status = SvcGetPointer(DTB_HANDLE_VIEW, view, &record);
  if (status != 0) return status;
  const uint64_t serverView = record->serverView;
  status = PrvOdsCall<_tagSVC_ODS_DUMMY_TASK_ALLOCATE>(
      connection, ODSCMD_DUMMY_TASK_ALLOCATE, sizeof(_tagSVC_ODS_DUMMY_TASK_ALLOCATE), kTaskReply,
      [&](_tagSVC_ODS_DUMMY_TASK_ALLOCATE* p) {
        p->request.ticket = *ticket;
        // The request carries the server-side handle; the client's view handle is an entry in the
        // local handle table.
        p->request.viewHandle = serverView;
      },
      [&](const _tagSVC_ODS_DUMMY_TASK_ALLOCATE* p) { *task = p->reply.taskHandle; });
  // Reached whether the exchange succeeded or failed, so the pin taken above is always given back.
  // The status returned is that of the exchange.
  SvcPutPointer(DTB_HANDLE_VIEW, view, &record);
  return status;
}

uint32_t EntOdsReleaseDummyTask(uint64_t connection, uint64_t task) {
  return PrvOdsCall<_tagSVC_ODS_DUMMY_TASK_RELEASE>(
      connection, ODSCMD_DUMMY_TASK_RELEASE, sizeof(_tagSVC_ODS_DUMMY_TASK_RELEASE),
      [&](_tagSVC_ODS_DUMMY_TASK_RELEASE* p) { p->taskHandle = task; });
}

uint32_t EntOdsSnapBegin(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_SNAP_BEGIN);
}
uint32_t EntOdsSnapEnd(uint64_t c, uint64_t task) { return SendPhase(c, task, ODS_PHASE_SNAP_END); }
uint32_t EntOdsBackupBegin(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_BACKUP_BEGIN);
}
uint32_t EntOdsBackupEnd(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_BACKUP_END);
}
uint32_t EntOdsBackupInitialize(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_BACKUP_INITIALIZE);
}
uint32_t EntOdsRestoreBegin(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_RESTORE_BEGIN);
}
uint32_t EntOdsRestoreEnd(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_RESTORE_END);
}
uint32_t EntOdsVerifyBegin(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_VERIFY_BEGIN);
}
uint32_t EntOdsVerifyEnd(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_VERIFY_END);
}
uint32_t EntOdsRestoreSelection(uint64_t c, uint64_t task) {
  return SendPhase(c, task, ODS_PHASE_RESTORE_SELECTION);
}
