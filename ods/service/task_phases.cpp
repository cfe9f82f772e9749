/*
 * A job's phase command becomes driver calls for the class ids, and classPhases in the task
 * records which classes have begun what. PrvTaskPhaseCommand checks sender and task, finds the row
 * in kPhases and runs it under busyCount. Begin rows walk the classes upwards and set a bit; end
 * rows walk down over the set bits and clear them. PrvReleaseTask uses the same end walk for
 * phases still open.
 */
#include "ods/service/task_phases.h"

#include "ods/client/ods_commands.h"
#include "ods/service/class_lookup.h"
#include "ods/service/command_table.h"
#include "ods/service/sender_check.h"
#include "ods/service/tasks.h"
#include "sup/core/handle_table.h"
#include "sup/core/variant_qword.h"
#include "sup/net/command_packet.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kPhaseEvent = 0x70001 };

enum class Event { None, First, After };

// How one phase is carried out: end picks the walk, bit is the mark that walk sets or clears, and
// event places the phase event before the broadcast, after it or nowhere. The undo pair is the end
// walk run when a begin fails.
struct Phase {
  uint32_t phase;
  uint32_t opcode;
  uint32_t bit;
  bool end;
  Event event;
  uint32_t undoOpcode;  // 0: no undo
  uint32_t undoBit;
};

// A row may mark one bit and undo by another: when BACKUP_BEGIN fails, BACKUP_END goes to the
// classes with the INITIALIZED bit, whether or not the begin reached them.
const Phase kPhases[] = {
    {ODS_PHASE_SNAP_BEGIN, IOCMD_ODS_SNAP_BEGIN, ODS_PHASE_BIT_SNAP, false, Event::None,
     IOCMD_ODS_SNAP_END, ODS_PHASE_BIT_SNAP},
    {ODS_PHASE_SNAP_END, IOCMD_ODS_SNAP_END, ODS_PHASE_BIT_SNAP, true, Event::None, 0, 0},
    {ODS_PHASE_BACKUP_BEGIN, IOCMD_ODS_BACKUP_BEGIN, ODS_PHASE_BIT_BACKUP_BEGUN, false,
     Event::First, IOCMD_ODS_BACKUP_END, ODS_PHASE_BIT_BACKUP_INITIALIZED},
    {ODS_PHASE_BACKUP_END, IOCMD_ODS_BACKUP_END, ODS_PHASE_BIT_BACKUP_INITIALIZED, true,
     Event::After, 0, 0},
    {ODS_PHASE_BACKUP_INITIALIZE, IOCMD_ODS_BACKUP_INITIALIZE, ODS_PHASE_BIT_BACKUP_INITIALIZED,
     false, Event::First, IOCMD_ODS_BACKUP_END, ODS_PHASE_BIT_BACKUP_INITIALIZED},
    {ODS_PHASE_RESTORE_BEGIN, IOCMD_ODS_RESTORE_BEGIN, ODS_PHASE_BIT_RESTORE, false, Event::First,
     IOCMD_ODS_BACKUP_END, ODS_PHASE_BIT_BACKUP_INITIALIZED},
    {ODS_PHASE_RESTORE_END, IOCMD_ODS_RESTORE_END, ODS_PHASE_BIT_RESTORE, true, Event::After, 0, 0},
    {ODS_PHASE_VERIFY_BEGIN, IOCMD_ODS_VERIFY_BEGIN, ODS_PHASE_BIT_VERIFY, false, Event::None,
     IOCMD_ODS_BACKUP_END, ODS_PHASE_BIT_BACKUP_INITIALIZED},
    {ODS_PHASE_VERIFY_END, IOCMD_ODS_VERIFY_END, ODS_PHASE_BIT_VERIFY, true, Event::None, 0, 0},
    {ODS_PHASE_RESTORE_SELECTION, IOCMD_ODS_RESTORE_SELECTION, ODS_PHASE_BIT_RESTORE_SELECTION,
     false, Event::None, 0, 0},
};

const Phase* FindPhase(uint32_t phase) {
  for (const Phase& entry : kPhases)
    if (entry.phase == phase) return &entry;
  return nullptr;
}

// A free class table entry counts as success without a call.
uint32_t SendPhase(_tagODSTSK* task, uint32_t opcode, uint32_t classId) {
  uint64_t handle = 0;
  if (PrvGetClassInstanceHandle(classId, &handle) != 0) return 0;
  _tagSYSINS* instance = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &instance);
  if (status != 0) return status;
  _tagVariant arguments[2] = {};
  arguments[0].type = VARIANT_PTR_OBJECT;
  arguments[0].value.ptr = task;
  arguments[1].type = VARIANT_ULONG;
  arguments[1].value.u32 = classId;
  status = SvcCallDriver(instance, opcode, arguments);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &instance);
  return status;
}

void RaisePhaseEvent(uint64_t task, uint32_t opcode) {
  _tagVariant data[2] = {};
  SetVariantQword(&data[0], task);
  data[1].type = VARIANT_ULONG;
  data[1].value.u32 = opcode;
  SvcRaiseEvent(kPhaseEvent, data);
}

uint32_t RunPhase(_tagODSTSK* task, const Phase& phase) {
  // Raised before the broadcast, so listeners hear of the phase even if a driver then refuses it.
  if (phase.event == Event::First) RaisePhaseEvent(task->hTask, phase.opcode);
  if (phase.end) {
    PrvEndBroadcast(task, phase.opcode, phase.bit);
    if (phase.event == Event::After) RaisePhaseEvent(task->hTask, phase.opcode);
    return 0;
  }
  const uint32_t status = PrvBeginBroadcast(task, phase.opcode, phase.bit);
  if (status != 0) {
    if (phase.undoOpcode) PrvEndBroadcast(task, phase.undoOpcode, phase.undoBit);
    return status;
  }
  if (phase.phase == ODS_PHASE_VERIFY_BEGIN) task->verifying = 1;
  return 0;
}

}  // namespace

uint32_t PrvBeginBroadcast(_tagODSTSK* task, uint32_t opcode, uint32_t bit) {
  for (uint32_t classId = 0; classId < ODS_CLASS_COUNT; ++classId) {
    // A repeated begin goes on where it stopped: if classes 0 to 4 succeed and 5 fails, a second
    // call with those bits still set sends first to 5.
    if (task->classPhases[classId] & bit) continue;
    const uint32_t status = SendPhase(task, opcode, classId);
    if (status != 0 && status != 3 && status != 38) {
      Msg(CRITICAL, "Failed to send class begin message id: %8.8lx class id: %8.8lx (%e)", opcode,
          classId, status);
      return status;
    }
    // Marked for 3 and 38 too, so such a class is also visited by the end walk.
    task->classPhases[classId] |= bit;
  }
  return 0;
}

void PrvEndBroadcast(_tagODSTSK* task, uint32_t opcode, uint32_t bit) {
  for (uint32_t classId = ODS_CLASS_COUNT; classId-- > 0;) {
    if (!(task->classPhases[classId] & bit)) continue;
    SendPhase(task, opcode, classId);
    // Cleared whatever the driver answered, so ending a phase twice sends nothing the second time.
    task->classPhases[classId] &= ~bit;
  }
}

uint32_t PrvTaskPhaseCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  if (length < sizeof(_tagSVC_ODS_TASK_CONTROL)) return 36;
  const auto* request = reinterpret_cast<_tagSVC_ODS_TASK_CONTROL*>(packet);
  const uint32_t phaseId = request->phase;
  const uint64_t handle = request->taskHandle;
  SvcSetCommandLength(packet, sizeof(_tagSYSCMD_HDR));
  _tagODSTSK* task = nullptr;
  uint32_t status = SvcGetPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  if (status != 0) return status;
  status = PrvCheckSender(ODS_TASK_HANDLE_TYPE, handle, connection);
  if (status == 0 && !task->hTaskLock) {
    Msg(CRITICAL, "Ods: Task %h has no job phases", handle);
    status = 36;
  }
  const Phase* phase = status == 0 ? FindPhase(phaseId) : nullptr;
  if (status == 0 && !phase) status = 3;
  if (status == 0) {
    // The count keeps a release from ending classes while this one begins them.
    PrvLockTask(task);
    // The release sets releasing under this same lock before it reads the count. So either this
    // request sees the flag and answers 66, or the release sees the count and waits.
    if (task->releasing)
      status = 66;
    else
      ++task->busyCount;
    PrvUnlockTask(task);
  }
  if (status == 0) {
    // The lock is not held here, so a release can set the cancel bit and drivers can check for it
    // during the broadcast.
    status = RunPhase(task, *phase);
    PrvLockTask(task);
    --task->busyCount;
    PrvUnlockTask(task);
  }
  SvcPutPointer(ODS_TASK_HANDLE_TYPE, handle, &task);
  return status;
}
