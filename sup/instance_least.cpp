// Driver instances in their simplest working form: no module is loaded and
// no driver is called; an instance is a named record whose load state
// start and stop set directly. Enough for the support library's own
// instance "sup" and the Driver Manager's bookkeeping.
#include <strings.h>

#include <cstring>
#include <vector>

#include "sup/events.h"
#include "sup/global_data.h"
#include "sup/handle_table.h"
#include "sup/instance.h"
#include "sup/object_id.h"
#include "sup/resource_lock.h"
#include "sup/startup.h"
#include "sup/status.h"
#include "sup/trace.h"

namespace {

enum : uint32_t {
  EVENT_INSTANCE_STARTED = 0x10007,
  EVENT_INSTANCE_STOPPING = 0x10008,
  EVENT_INSTANCE_ADDED = 0x10009,
  EVENT_INSTANCE_REMOVED = 0x1000A,
};

uint32_t LoadState(const _tagSYSINS* record) { return record->state & 0xFF; }

// Replaces only bits 0-7, so SVC_INSTANCE_REPORTED survives each change of load state: 0x100 set
// to running becomes 0x101.
void SetLoadState(_tagSYSINS* record, uint32_t state) {
  record->state = (record->state & ~0xFFu) | state;
}

// {110 name, 14 handle, 5 type, 12 GUID}; the started and stopping events
// define only the first three.
uint32_t RaiseInstanceEvent(uint32_t eventId, _tagSYSINS* record) {
  _tagVariant data[4];
  // Zeroed first, so that value bytes a short type leaves unset do not carry stack contents into
  // the event.
  memset(data, 0, sizeof(data));
  data[0].type = VARIANT_UTF8;
  // The event carries a pointer into the record, not a copy, so the record must stay valid until
  // SvcRaiseEvent returns.
  data[0].value.ptr = record->name;
  data[1].type = VARIANT_QWORD;
  // The 64-bit handle travels as two halves: 0x1000100000005 gives low 5 and high 0x10001.
  data[1].value.u64.low = static_cast<uint32_t>(record->handle);
  data[1].value.u64.high = static_cast<uint32_t>(record->handle >> 32);
  data[2].type = VARIANT_ULONG;
  data[2].value.u32 = record->type;
  data[3].type = VARIANT_GUID;
  memcpy(data[3].value.bytes, &record->guid, sizeof(record->guid));
  return SvcRaiseEvent(eventId, data);
}

// The instances that can be pinned now, in handle order.
std::vector<uint64_t> Instances() {
  // The list is a snapshot. An instance may be gone by the time the caller reaches it, so callers
  // pin each handle again and skip those that fail.
  std::vector<uint64_t> handles;
  uint64_t handle = 0;
  try {
    while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &handle) == SVC_OK) handles.push_back(handle);
  } catch (...) {  // out of memory: the handles found so far
  }
  return handles;
}

// Takes the first instance whose name matches with case ignored and whose type fits. *found is
// written only on a match.
bool FindByName(const char* name, uint32_t type, uint64_t* found) {
  for (uint64_t handle : Instances()) {
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) continue;
    bool match = strcasecmp(record->name, name) == 0 &&
                 (type == SVC_INSTANCE_ANY_TYPE || record->type == type);
    // The comparison is finished before the pin is dropped, because the record must not be read
    // after that.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    if (match) {
      *found = handle;
      return true;
    }
  }
  return false;
}

bool FindChild(uint64_t parent, uint64_t* child) {
  for (uint64_t handle : Instances()) {
    // An instance recorded as its own parent must not count as its child, or SvcReleaseInstance
    // would call itself without end.
    if (handle == parent) continue;
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) continue;
    bool match = record->parent == parent;
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    if (match) {
      *child = handle;
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t SvcAllocateInstance(uint64_t parent, uint32_t type, const char* moduleName,
                             const char* instanceName, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  SvcInitDeinitMessage("Loading %s", instanceName ? instanceName : "");
  if (!instanceName || !*instanceName) {
    Msg(CRITICAL, "Ins: Instance cannot be loaded without a name");
    return SVC_BAD_ARGUMENT;
  }
  uint64_t existing = 0;
  // With a definite type, the same name under another type is no duplicate; with
  // SVC_INSTANCE_ANY_TYPE the name alone decides.
  if (FindByName(instanceName, type, &existing)) {
    Msg(CRITICAL, "Ins: Duplicate instance of %s found", instanceName);
    *handle = existing;
    return SVC_INSTANCE_EXISTS;
  }

  // Takes the larger of the struct's size and 556 bytes, so the block never falls below the
  // minimum record size, whatever the struct's layout.
  uint32_t size = sizeof(_tagSYSINS) > SVC_INSTANCE_RECORD_MIN
                      ? static_cast<uint32_t>(sizeof(_tagSYSINS))
                      : static_cast<uint32_t>(SVC_INSTANCE_RECORD_MIN);
  uint64_t own = 0;
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_INSTANCE, size, instanceName, &own, &data);
  if (status != SVC_OK) return status;
  _tagSYSINS* record = static_cast<_tagSYSINS*>(data);
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  strncpy(record->name, instanceName, sizeof(record->name) - 1);
  record->registration[5] = glb->osType;
  record->handle = own;
  record->parent = parent ? parent : glb->supInstance;
  // The whole word is set, which also makes the load state 0, stopped. Without the reported bit
  // SvcStartInstance would change nothing and just return lastStartResult.
  record->state = SVC_INSTANCE_REPORTED;
  // The wildcard is a search value and is not stored; such an instance gets type 0.
  record->type = type == SVC_INSTANCE_ANY_TYPE ? 0 : type;
  record->recordSize = size;
  SvcNewGuid(&record->guid);

  // The record is filled before it is made ready, so that a lookup does not meet it half filled.
  // If this step fails the handle is released again and the caller's *handle stays 0.
  status = SvcSetResourceReady(HANDLE_TYPE_INSTANCE, own);
  if (status != SVC_OK) {
    SvcReleaseResource(HANDLE_TYPE_INSTANCE, own);
    return status;
  }
  *handle = own;
  // The event's result is ignored, because the instance exists by now whatever SvcRaiseEvent
  // returns.
  RaiseInstanceEvent(EVENT_INSTANCE_ADDED, record);
  return SVC_OK;
}

uint32_t SvcStartInstance(uint64_t handle, uint64_t profile) {
  _tagSYSINS* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;
  if (!(record->state & SVC_INSTANCE_REPORTED)) {
    status = record->lastStartResult;
  } else if (LoadState(record) == SVC_LOAD_STOPPED) {
    // Only a stopped instance gets here. The state is changed before the event, so a look at the
    // record during the event finds it running. For an instance in any other load state, status is
    // still SVC_OK from the pin and no event is raised.
    SetLoadState(record, SVC_LOAD_RUNNING);
    record->lastStartResult = SVC_OK;
    RaiseInstanceEvent(EVENT_INSTANCE_STARTED, record);
  }
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return status;
}

uint32_t SvcStopInstance(uint64_t handle) {
  _tagSYSINS* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;
  // Any load state but stopped goes through the full sequence. The event is raised between the two
  // changes, so while it runs the state is stopping and the record is still pinned.
  if (LoadState(record) != SVC_LOAD_STOPPED) {
    SetLoadState(record, SVC_LOAD_STOPPING);
    RaiseInstanceEvent(EVENT_INSTANCE_STOPPING, record);
    SetLoadState(record, SVC_LOAD_STOPPED);
  }
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return SVC_OK;
}

// Works depth first: the instance is stopped, its children are released with their own
// descendants, and only then does the instance itself go. A failure ends the work at once;
// children released so far stay released, and this instance stays stopped but allocated.
uint32_t SvcReleaseInstance(uint64_t handle) {
  uint32_t status = SvcStopInstance(handle);
  if (status != SVC_OK) return status;
  uint64_t child = 0;
  // The search starts afresh each round, since releasing a child also removes its descendants and
  // makes an older list stale.
  while (FindChild(handle, &child)) {
    status = SvcReleaseInstance(child);
    if (status != SVC_OK) return status;
  }
  void* data = nullptr;
  status = SvcSetResourceNotReady(HANDLE_TYPE_INSTANCE, handle, &data);
  if (status != SVC_OK) return status;
  // The event needs the name, type and GUID, so it is raised while the record still exists, after
  // the instance is no longer ready and before the handle is released.
  RaiseInstanceEvent(EVENT_INSTANCE_REMOVED, static_cast<_tagSYSINS*>(data));
  return SvcReleaseResource(HANDLE_TYPE_INSTANCE, handle);
}

// SvcReleaseInstance stops the instance as well, but it then finds the load state already stopped,
// so no second stopping event is raised.
uint32_t SvcStopAndReleaseInstance(uint64_t handle) {
  uint32_t status = SvcStopInstance(handle);
  if (status != SVC_OK) return status;
  return SvcReleaseInstance(handle);
}

uint32_t SvcLoadProfileInstances(uint64_t parent, uint64_t profile, const char* key) {
  return SvcGetFatalError();
}

uint32_t SvcAutodetectProfileInstances(uint64_t parent, uint64_t profile, const char* key) {
  return SvcGetFatalError();
}

// The lock's handle is kept in the global record, where PrvDeinitModuleLock finds it again.
uint32_t PrvInitModuleLock() {
  return SvcAllocateResourceLock("Sup: Module load/unload lock", &SvcGetGlobalDataEx()->moduleLock);
}

uint32_t PrvDeinitModuleLock() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  SvcReleaseResourceLock(glb->moduleLock);
  glb->moduleLock = 0;
  return SVC_OK;
}
