// Driver instances: allocation, start, stop, release, the driver call and
// the record's registration fields.
#include "sup/service/instance.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/object_id.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/service/module_loader.h"
#include "sup/service/registration.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

// PrvInstanceTrackingEvent compares against the added and removed ids, so those values must stay
// the same in both places.
enum : uint32_t {
  EVENT_INSTANCE_STARTED = 0x10007,
  EVENT_INSTANCE_STOPPING = 0x10008,
  EVENT_INSTANCE_ADDED = 0x10009,
  EVENT_INSTANCE_REMOVED = 0x1000A,
  MSG_DRIVER_REMOVED = 0x280037,
  MSG_START_FAILED = 0x280048,
  kStopPollMs = 100,
};

// Instances with a caller's own driver entry live on this module.
const char kVirtualModule[] = "unk";

// The state word is shared with the driver's threads (it sets the load
// state while a stop waits): atomic reads and changes.
uint32_t LoadState(const _tagSYSINS* record) {
  return __atomic_load_n(&record->state, __ATOMIC_ACQUIRE) & SVC_LOAD_STATE_MASK;
}

void SetLoadState(_tagSYSINS* record, uint32_t clear, uint32_t set) {
  // A failed exchange loads the current word into old, and the new value is worked out again from
  // it, so bits changed by another thread meanwhile survive. For example, 0x13 with clear 0x3 and
  // set 0x2 becomes 0x12.
  uint32_t old = __atomic_load_n(&record->state, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&record->state, &old, (old & ~clear) | set, true,
                                      __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
  }
}

const char* ModuleName(const _tagSYSINS* record) {
  const _tagSYSMOD* module = record->moduleDescriptor;
  return module && module->name ? module->name : "";
}

// SvcAllocateInstance sets this bit; SvcAllocateVirtualInstance does not, so SvcStartInstance does
// not call the driver of a virtual instance.
bool Reported(const _tagSYSINS* record) { return record->state & SVC_INSTANCE_REPORTED; }

// {110 name, 14 handle, 5 type, 12 GUID}; started and stopping use the
// first three.
void RaiseInstanceEvent(uint32_t eventId, _tagSYSINS* record) {
  _tagVariant data[4];
  memset(data, 0, sizeof(data));
  data[0].type = VARIANT_UTF8;
  data[0].value.ptr = record->name;
  SetVariantQword(&data[1], record->handle);
  data[2].type = VARIANT_ULONG;
  data[2].value.u32 = record->type;
  data[3].type = VARIANT_GUID;
  memcpy(data[3].value.bytes, &record->guid, sizeof(record->guid));
  SvcRaiseEvent(eventId, data);
}

void RegistrationChanged(_tagSYSINS* record) {
  __atomic_fetch_or(&record->state, SVC_INSTANCE_REGISTRATION_CHANGED, __ATOMIC_ACQ_REL);
  Msg(REGISTRAR, "Reg: Updated instance %s", record->name);
  SvcUpdateRegistration();
}

// Visits every instance that can be pinned, in handle order, until visit
// returns true; that handle is the result (0: none). visit runs pinned.
template <typename Visit>
uint64_t FindInstance(Visit visit) {
  uint64_t handle = 0;
  while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &handle) == SVC_OK) {
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) continue;
    bool match = visit(record);
    // The pin is dropped before the handle is returned. A caller that wants the record has to pin
    // it again and must expect that this can fail.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    if (match) return handle;
  }
  return 0;
}

uint64_t FindByName(const char* name, uint32_t type) {
  return FindInstance([&](const _tagSYSINS* record) {
    return strcasecmp(record->name, name) == 0 &&
           (type == SVC_INSTANCE_ANY_TYPE || record->type == type);
  });
}

// Instances of one type, collected first: the operations release them.
std::vector<uint64_t> InstancesOfType(uint32_t type) {
  std::vector<uint64_t> handles;
  try {
    FindInstance([&](const _tagSYSINS* record) {
      if (record->type == type) handles.push_back(record->handle);
      return false;
    });
  } catch (...) {  // out of memory: the instances found so far
  }
  return handles;
}

// Makes the record and its handle: the module's own record when it
// supplies one, else a zeroed block.
uint32_t AllocateRecord(_tagSYSMOD* module, const char* name, uint64_t* handle, _tagSYSINS** record,
                        uint32_t* size) {
  // The size is never below the base record, whose fields are written here: a module that asks for
  // less still gets sizeof(_tagSYSINS).
  uint32_t wanted = module->instanceSize;
  *size = wanted > sizeof(_tagSYSINS) ? wanted : static_cast<uint32_t>(sizeof(_tagSYSINS));
  // Both functions are required: a module that could make a record but not take it back gets a
  // block of the handle instead.
  if (module->allocateInstance && module->releaseInstance) {
    _tagSYSINS* own = nullptr;
    if (module->allocateInstance(module, &own) != SVC_OK || !own) return SVC_OUT_OF_MEMORY;
    void* data = own;
    // The module's record is passed in through data with size 0. ReleaseRecord later tells the two
    // kinds apart by the handle's HANDLE_FLAG_OWNS_DATA flag.
    uint32_t status = SvcAllocateResource(HANDLE_TYPE_INSTANCE, 0, name, handle, &data);
    if (status != SVC_OK) {
      module->releaseInstance(own);
      return status;
    }
    *record = own;
    return SVC_OK;
  }
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_INSTANCE, *size, name, handle, &data);
  *record = static_cast<_tagSYSINS*>(data);
  return status;
}

// A record the module supplied goes back to it; a block of the handle goes
// with the handle.
void ReleaseRecord(_tagSYSMOD* module, uint64_t handle, _tagSYSINS* record) {
  uint32_t flags = 0;
  // Read before the release, since the flags belong to the handle that goes away in the next step.
  SvcGetResourceFlags(HANDLE_TYPE_INSTANCE, handle, &flags);
  SvcReleaseResource(HANDLE_TYPE_INSTANCE, handle);
  if (!(flags & HANDLE_FLAG_OWNS_DATA) && module->releaseInstance) module->releaseInstance(record);
}

// Steps before an allocation: the start-up message, a name, no duplicate
// (its handle is returned with 62), the module pinned.
uint32_t BeginAllocation(const char* name, uint32_t type, const char* moduleName, uint64_t* handle,
                         uint64_t* moduleHandle, _tagSYSMOD** module) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  SvcInitDeinitMessage("Loading %s", name ? name : "");
  if (!name || !*name) {
    Msg(CRITICAL, "Ins: Instance cannot be loaded without a name");
    return SVC_BAD_ARGUMENT;
  }
  if (uint64_t existing = FindByName(name, type)) {
    Msg(CRITICAL, "Ins: Duplicate instance of %s found", name);
    *handle = existing;
    return SVC_INSTANCE_EXISTS;
  }
  // The pin comes last, so the refusals above leave nothing to undo. On success the caller owns
  // the pin and must end it with SvcReleaseModule or pass it to Publish.
  return SvcAllocateModule(moduleName, moduleHandle, module);
}

// Completes a new record (driver entry, state, type and size already set),
// makes it ready and announces it; on failure the record and the module pin
// go again.
uint32_t Publish(_tagSYSMOD* module, uint64_t moduleHandle, uint64_t own, _tagSYSINS* record,
                 const char* name, uint64_t parent, uint64_t* handle) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The fields are set before the handle becomes ready, so whoever pins it finds a complete
  // record. The added event comes last, when the handle can already be used.
  Utf8ncpy(record->name, name, sizeof(record->name));
  record->registration[SVC_REG_OS_TYPE] = glb->osType;
  record->module = moduleHandle;
  record->moduleDescriptor = module;
  record->handle = own;
  // Without a given parent the instance becomes a child of glb->supInstance, and releasing that
  // one takes it along.
  record->parent = parent ? parent : glb->supInstance;
  record->lastStartResult = SVC_OK;
  SvcNewGuid(&record->guid);
  uint32_t status = SvcSetResourceReady(HANDLE_TYPE_INSTANCE, own);
  if (status != SVC_OK) {
    // The record goes before the module pin, because ReleaseRecord may call the module's
    // releaseInstance.
    ReleaseRecord(module, own, record);
    SvcReleaseModule(moduleHandle, &module);
    return status;
  }
  *handle = own;
  RaiseInstanceEvent(EVENT_INSTANCE_ADDED, record);
  return SVC_OK;
}

}  // namespace

// type serves the duplicate search only; the record's own type is the module's classId. Each
// failure after BeginAllocation gives the module pin back, in Publish for the last step.
uint32_t SvcAllocateInstance(uint64_t parent, uint32_t type, const char* moduleName,
                             const char* instanceName, uint64_t* handle) {
  uint64_t moduleHandle = 0;
  _tagSYSMOD* module = nullptr;
  uint32_t status = BeginAllocation(instanceName, type, moduleName, handle, &moduleHandle, &module);
  if (status != SVC_OK) return status;

  if (!(module->flags & SYSMOD_MULTIPLE_INSTANCES) &&
      FindInstance([&](const _tagSYSINS* r) { return r->module == moduleHandle; })) {
    SvcReleaseModule(moduleHandle, &module);
    return SVC_INSTANCE_SINGLE;
  }
  uint64_t own = 0;
  _tagSYSINS* record = nullptr;
  uint32_t size = 0;
  status = AllocateRecord(module, instanceName, &own, &record, &size);
  if (status != SVC_OK) {
    SvcReleaseModule(moduleHandle, &module);
    return status;
  }
  record->driverEntry = module->driverEntry;
  record->state = SVC_INSTANCE_REPORTED;
  record->type = module->classId;
  record->recordSize = size;
  return Publish(module, moduleHandle, own, record, instanceName, parent, handle);
}

// The driver entry and the type come from the caller, not from the module. The state word is not
// written here: the zeroed block leaves the instance stopped and not reported.
uint32_t SvcAllocateVirtualInstance(uint64_t parent, const char* instanceName, uint32_t type,
                                    uint32_t recordSize, SYSMOD_DRIVER_ENTRY driverEntry,
                                    uint64_t* handle) {
  uint64_t moduleHandle = 0;
  _tagSYSMOD* module = nullptr;
  uint32_t status =
      BeginAllocation(instanceName, type, kVirtualModule, handle, &moduleHandle, &module);
  if (status != SVC_OK) return status;
  uint32_t size =
      recordSize > sizeof(_tagSYSINS) ? recordSize : static_cast<uint32_t>(sizeof(_tagSYSINS));
  uint64_t own = 0;
  void* data = nullptr;
  status = SvcAllocateResource(HANDLE_TYPE_INSTANCE, size, instanceName, &own, &data);
  if (status != SVC_OK) {
    SvcReleaseModule(moduleHandle, &module);
    return status;
  }
  _tagSYSINS* record = static_cast<_tagSYSINS*>(data);
  record->driverEntry = driverEntry;
  record->type = type;
  record->recordSize = size;
  return Publish(module, moduleHandle, own, record, instanceName, parent, handle);
}

uint32_t SvcAllocateAndStartInstance(uint64_t profile, uint64_t parent, uint32_t type,
                                     const char* moduleName, const char* instanceName,
                                     uint64_t* handle) {
  uint64_t local = 0;
  // BeginAllocation refuses a null handle, so a local one stands in when the caller does not want
  // it.
  if (!handle) handle = &local;
  *handle = instanceName && *instanceName ? FindByName(instanceName, type) : 0;
  // An instance found by name is reused, and starting it when it already runs returns SVC_OK
  // without a driver call. If the start fails, a newly made instance remains and *handle still
  // names it.
  if (!*handle) {
    uint32_t status = SvcAllocateInstance(parent, type, moduleName, instanceName, handle);
    if (status != SVC_OK) return status;
  }
  return SvcStartInstance(*handle, profile);
}

// There are three ways through: an unreported instance returns its lastStartResult, which Publish
// set to SVC_OK; a stopped one is started through its driver; one in another load state returns
// SVC_OK untouched. The pin is held until the driver call is over.
uint32_t SvcStartInstance(uint64_t handle, uint64_t profile) {
  _tagSYSINS* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;
  if (!Reported(record)) {
    status = record->lastStartResult;
  } else if (LoadState(record) == SVC_LOAD_STOPPED) {
    // Set before the driver is called, so that a load state the driver sets during the call is not
    // overwritten. On success this function does not touch the load state again.
    SetLoadState(record, SVC_LOAD_STATE_MASK | SVC_INSTANCE_OBJECT_ID_VALID, SVC_LOAD_STARTING);
    _tagVariant argument[1];
    memset(argument, 0, sizeof(argument));
    SetVariantQword(&argument[0], profile);
    status = record->driverEntry ? record->driverEntry(record, IOCMD_START, argument)
                                 : SVC_NOT_INITIALISED;
    if (status != SVC_OK) {
      // Back to stopped, or the next SvcStartInstance would skip the driver and report success.
      SvcUpdateLoadState(record, SVC_LOAD_STOPPED);
      Msg(CRITICAL, "Ins: Instance %s could not be started", record->name);
      Msg(CRITICAL, SvcGetMessagePtr(MSG_START_FAILED), status, SvcGetErrorMessage(status));
    } else {
      Msg(MODULE, "Ins: Instance %s of driver %s has been started", record->name,
          ModuleName(record));
      RaiseInstanceEvent(EVENT_INSTANCE_STARTED, record);
      SvcUpdateRegistration();
    }
    record->lastStartResult = status;
  }
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return status;
}

uint32_t SvcStopInstance(uint64_t handle) {
  _tagSYSINS* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;
  uint32_t state = LoadState(record);
  if (state == SVC_LOAD_STOPPED) {
    SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
    return SVC_OK;
  }
  // An instance that is already stopping skips the driver call. status is still SVC_OK from the
  // pin, so this call waits below for the stop in progress.
  if (state == SVC_LOAD_RUNNING || state == SVC_LOAD_STARTING) {
    SetLoadState(record, SVC_LOAD_STATE_MASK, SVC_LOAD_STOPPING);
    if (Reported(record)) RaiseInstanceEvent(EVENT_INSTANCE_STOPPING, record);
    // SVC_OK only means that the driver accepted the stop. The driver has to bring the load state
    // to stopped itself, perhaps later from its own thread; the wait below polls every 100 ms and
    // has no time limit.
    status = record->driverEntry ? record->driverEntry(record, IOCMD_STOP, nullptr)
                                 : SVC_NOT_INITIALISED;
  }
  // A driver that refused to stop never reaches load state 0: no wait.
  if (status == SVC_OK) {
    while (LoadState(record) != SVC_LOAD_STOPPED) SvcDelay(kStopPollMs);
    if (Reported(record))
      Msg(MODULE, "Ins: Instance %s of driver %s has been stopped", record->name,
          ModuleName(record));
  }
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return status;
}

// The order is: stop this instance, release its children with theirs, take the handle out of use,
// announce the removal, then free the record and the module pin. A failure on the way returns at
// once, and what was already stopped or released stays so.
uint32_t SvcReleaseInstance(uint64_t handle) {
  uint32_t status = SvcStopInstance(handle);
  if (status != SVC_OK) return status;
  // The search starts anew after each release, because one release can remove a whole branch. An
  // instance that is its own parent is left out, or the recursion would not end.
  while (uint64_t child = FindInstance(
             [&](const _tagSYSINS* r) { return r->parent == handle && r->handle != handle; })) {
    status = SvcReleaseInstance(child);
    if (status != SVC_OK) return status;
  }
  void* data = nullptr;
  status = SvcSetResourceNotReady(HANDLE_TYPE_INSTANCE, handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSINS* record = static_cast<_tagSYSINS*>(data);
  if (Reported(record)) {
    RaiseInstanceEvent(EVENT_INSTANCE_REMOVED, record);
    Msg(MODULE, "Ins: Instance %s of driver %s has been released", record->name,
        ModuleName(record));
  }
  // Copied out because ReleaseRecord ends the record. The module pin goes last, since the module's
  // releaseInstance may be needed for the record.
  uint64_t moduleHandle = record->module;
  _tagSYSMOD* module = record->moduleDescriptor;
  ReleaseRecord(module, handle, record);
  SvcReleaseModule(moduleHandle, &module);
  return SVC_OK;
}

// The release stops the instance first.
uint32_t SvcStopAndReleaseInstance(uint64_t handle) { return SvcReleaseInstance(handle); }

uint32_t SvcStartAllInstancesOfType(uint32_t type, uint64_t profile) {
  for (uint64_t handle : InstancesOfType(type)) SvcStartInstance(handle, profile);
  return SVC_OK;
}

uint32_t SvcStopAllInstancesOfType(uint32_t type) {
  for (uint64_t handle : InstancesOfType(type)) SvcStopInstance(handle);
  return SVC_OK;
}

uint32_t SvcReleaseAllInstancesOfType(uint32_t type) {
  // A child of the same type may already be gone with its parent by the time its handle comes up;
  // the status is ignored.
  for (uint64_t handle : InstancesOfType(type)) SvcReleaseInstance(handle);
  return SVC_OK;
}

uint32_t SvcIsValidInstanceIocmd(_tagSYSINS* record, uint32_t opcode) {
  // Opcodes carrying the IOCMD_ANY_STATE bit also reach a stopped instance. The rest need a load
  // state other than stopped, so starting and stopping instances take them too.
  if (opcode & IOCMD_ANY_STATE) return SVC_OK;
  return SvcIsInstanceRunning(record) ? 0u : static_cast<uint32_t>(SVC_INSTANCE_NOT_RUNNING);
}

// SvcStartInstance and SvcStopInstance call the entry directly and bypass this check. A stopped
// instance is reported before a missing driver entry; once both checks pass, the result is the
// driver's own.
uint32_t SvcCallDriver(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  if (!record) return SVC_BAD_ARGUMENT;
  uint32_t status = SvcIsValidInstanceIocmd(record, opcode);
  if (status != SVC_OK) return status;
  if (!record->driverEntry) return SVC_NOT_INITIALISED;
  return record->driverEntry(record, opcode, arguments);
}

uint32_t SvcCallDriverByResource(uint64_t handle, uint32_t opcode, _tagVariant* arguments) {
  _tagSYSINS* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;
  status = SvcCallDriver(record, opcode, arguments);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return status;
}

uint32_t SvcIsInstanceRunning(_tagSYSINS* record) {
  return record && LoadState(record) != SVC_LOAD_STOPPED ? 1 : 0;
}

uint32_t SvcIsValidInstance(_tagSYSINS* record) { return SvcIsInstanceRunning(record); }

uint32_t SvcIsInstanceRunningByResource(uint64_t handle) {
  _tagSYSINS* record = nullptr;
  // A handle that cannot be pinned gives 0, the same as a stopped instance.
  // SvcIsInstanceResourceValid tells the two apart.
  if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) return 0;
  uint32_t running = SvcIsInstanceRunning(record);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return running;
}

uint32_t SvcIsValidInstanceByResource(uint64_t handle) {
  return SvcIsInstanceRunningByResource(handle);
}

uint32_t SvcIsInstanceResourceValid(uint64_t handle) {
  _tagSYSINS* record = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record) != SVC_OK) return 0;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return 1;
}

uint32_t SvcGetInstanceTypeByResource(uint64_t handle, uint32_t* type) {
  if (!type) return SVC_BAD_ARGUMENT;
  _tagSYSINS* record = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;
  *type = record->type;
  return SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
}

// A null text or id, parent 0 and the "any" and "no probe" constants each switch their test off,
// and the tests that remain must all pass. The first match in handle order is returned, unpinned.
uint32_t SvcFindInstanceEx(const char* name, const char* moduleName, const char* displayText,
                           const _tagGuid* catalogObjectId, const _tagGuid* instanceGuid,
                           uint32_t stateMask, uint32_t type, uint32_t probeOpcode,
                           _tagVariant* probeArguments, uint64_t parent, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = FindInstance([&](_tagSYSINS* r) {
    if (name && strcasecmp(r->name, name) != 0) return false;
    if (moduleName && strcasecmp(ModuleName(r), moduleName) != 0) return false;
    if (displayText && strncasecmp(r->displayText, displayText, sizeof(r->displayText)) != 0)
      return false;
    if (catalogObjectId && memcmp(&r->catalogObjectId, catalogObjectId, sizeof(_tagGuid)) != 0)
      return false;
    if (instanceGuid && memcmp(&r->guid, instanceGuid, sizeof(_tagGuid)) != 0) return false;
    if (type != SVC_INSTANCE_ANY_TYPE && r->type != type) return false;
    // One common bit is enough: mask 0x6 accepts state 0x2.
    if (stateMask != SVC_INSTANCE_ANY_STATE && !(r->state & stateMask)) return false;
    if (parent && r->parent != parent) return false;
    // This test is last, so the driver is called only for instances that passed the tests above.
    // Any status but 0 is a mismatch, including the one for an instance that is not running.
    if (probeOpcode != SVC_INSTANCE_NO_PROBE && SvcCallDriver(r, probeOpcode, probeArguments))
      return false;
    return true;
  });
  return *handle ? static_cast<uint32_t>(SVC_OK) : static_cast<uint32_t>(SVC_NOT_FOUND);
}

uint32_t SvcUpdateLoadState(_tagSYSINS* record, uint32_t loadState) {
  if (!record) return SVC_BAD_ARGUMENT;
  if (LoadState(record) == (loadState & SVC_LOAD_STATE_MASK)) return SVC_OK;
  // Only the load state bits of the argument are taken, so a caller cannot change the flags in the
  // same word.
  SetLoadState(record, SVC_LOAD_STATE_MASK, loadState & SVC_LOAD_STATE_MASK);
  RegistrationChanged(record);
  return SVC_OK;
}

uint32_t SvcUpdateRegistrationInfo(_tagSYSINS* record, uint32_t index, uint32_t value) {
  if (!record) return SVC_BAD_ARGUMENT;
  // Accepts 5 to 23, both included. Entries 1 to 3 are written by SvcUpdateConfigPage.
  if (index < 5 || index > 23) return SVC_NOT_INITIALISED;
  if (record->registration[index] != value) {
    record->registration[index] = value;
    RegistrationChanged(record);
  }
  return SVC_OK;
}

uint32_t SvcGetRegistrationInfo(_tagSYSINS* record, uint32_t index, uint32_t* value) {
  if (!record || !value) return SVC_BAD_ARGUMENT;
  if (index < 5 || index > 23) return SVC_NOT_INITIALISED;
  *value = record->registration[index];
  return SVC_OK;
}

uint32_t SvcUpdateConfigPage(_tagSYSINS* record, uint32_t a, uint32_t b, uint32_t c) {
  if (!record) return SVC_BAD_ARGUMENT;
  uint32_t* page = &record->registration[1];
  // The three words are compared and written together, so a change of several causes one
  // registration update, and no change causes none.
  if (page[0] != a || page[1] != b || page[2] != c) {
    page[0] = a;
    page[1] = b;
    page[2] = c;
    RegistrationChanged(record);
  }
  return SVC_OK;
}

uint32_t SvcSetDriverRemoved(_tagSYSINS* record) {
  if (!record) return SVC_BAD_ARGUMENT;
  // Once per instance, also when two callers race.
  if (__atomic_fetch_or(&record->state, SVC_INSTANCE_DRIVER_REMOVED, __ATOMIC_ACQ_REL) &
      SVC_INSTANCE_DRIVER_REMOVED)
    return SVC_OK;
  // The notice is added to the name in the room left: 10 bytes used of a 64-byte field would leave
  // 54. Searches by name then need the longer text.
  uint32_t used = static_cast<uint32_t>(strlen(record->name));
  Utf8ncpy(record->name + used, SvcGetMessagePtr(MSG_DRIVER_REMOVED),
           static_cast<uint32_t>(sizeof(record->name)) - used);
  SvcUpdateRegistration();
  return SVC_OK;
}
