// Driver instances: named, started uses of a module's driver, each an
// INSTANCE handle (0x10001) whose data block is the instance record. Every
// instance pins its module while it exists. Names compare without case and
// are unique per type. Records are reached only through pinned handles.
#pragma once

#include <cstddef>

#include "sup/core/sup_types.h"
#include "sup/service/module_record.h"

enum : uint32_t {
  SVC_INSTANCE_TYPE_SUP = 0x403,  // class id of the support module
  SVC_INSTANCE_ANY_TYPE = 0xFFFFFFFF,
  SVC_INSTANCE_SINGLE = 37,       // a second instance of a single-instance module
  SVC_INSTANCE_NOT_RUNNING = 38,  // opcode needs a running instance
  SVC_INSTANCE_EXISTS = 62,
  SVC_INSTANCE_RECORD_MIN = 556,
  SVC_INSTANCE_NO_PROBE = 0xFFFFFFFF,  // SvcFindInstanceEx: no probe opcode
  SVC_INSTANCE_ANY_STATE = 0xFFFFFFFF,
};

// Load state (state word bits 0-7) and state bits.
enum : uint32_t {
  SVC_LOAD_STOPPED = 0,
  SVC_LOAD_RUNNING = 1,
  SVC_LOAD_STOPPING = 2,
  SVC_LOAD_STARTING = 3,
  SVC_LOAD_STATE_MASK = 0xFF,
  SVC_INSTANCE_REPORTED = 0x100,
  SVC_INSTANCE_DRIVER_REMOVED = 0x200,
  SVC_INSTANCE_OBJECT_ID_VALID = 0x10000,
  SVC_INSTANCE_REGISTRATION_CHANGED = 0x400000,
};

// Driver opcodes. Those with bit 0x40000 reach a stopped instance too.
enum : uint32_t {
  IOCMD_DETECT = 0x1000001,  // null instance; [14 profile, 5 OS version, 5 OS type]
  IOCMD_START = 0x1000002,   // [14 profile]; the driver sets load state 1
  IOCMD_STOP = 0x1000003,    // no arguments; the driver sets load state 0
  IOCMD_CONFIG = 0x1000004,  // [5 op, 5, 5, 107 buffer, 110 text, 5, 5]
  IOCMD_PRE_REGISTER = 0x1040007,
  IOCMD_POST_REGISTER = 0x1040008,  // [13 result, 14 connection]
  IOCMD_SERVICE_REQUEST = 0x2000001,
  // The managed-code driver's: [107 the new runner, owned by the caller].
  IOCMD_ALLOCATE_POWERSHELL = 0xC000000,
  IOCMD_ANY_STATE = 0x40000,
};

// Registration words the support instance fills at start-up.
enum : uint32_t {
  SVC_REG_OS_TYPE = 5,
  SVC_REG_NODE_ID = 8,  // words 8-11: the node GUID (the catalog keeps it with host objects)
  SVC_REG_BUILD = 14,
  SVC_REG_OS_VERSION = 15,
};

struct _tagSYSINS {
  uint64_t handle;
  uint64_t parent;
  uint64_t module;
  uint32_t type;
  _tagSYSMOD* moduleDescriptor;
  char name[256];
  uint32_t registration[24];
  SYSMOD_DRIVER_ENTRY driverEntry;
  uint32_t runningCalls;  // atomic
  uint32_t state;
  uint32_t lastStartResult;
  uint32_t recordSize;
  _tagGuid guid;
  uint8_t reserved[48];
  char displayText[64];
  void* classObject;
  _tagGuid catalogObjectId;
  uint32_t reserved2;
};

static_assert(sizeof(_tagSYSINS) >= SVC_INSTANCE_RECORD_MIN, "instance record is at least 556");
static_assert(offsetof(_tagSYSINS, name) == 40, "name after the handles, type and descriptor");

// Creates a named instance of the module (parent 0: the "sup" instance),
// stopped and ready, and raises 0x10009 {110 name, 14 handle, 5 type, 12
// GUID}. A name longer than 255 bytes is cut at a character boundary. 36
// for an empty name; 62 (and the existing handle) when an instance of that
// name and type (SVC_INSTANCE_ANY_TYPE: any) exists; 37 for a second
// instance of a single-instance module; 14 when the module's own record
// allocation fails; the module loader's status.
SVCAPI uint32_t SvcAllocateInstance(uint64_t parent, uint32_t type, const char* moduleName,
                                    const char* instanceName, uint64_t* handle);
// An instance on module "unk" with the caller's driver entry, type and
// record size (at least the record's own), not reported: its driver entry
// starts and stops it. 36, 62 as SvcAllocateInstance; the module loader's
// status ("unk" must be loadable).
SVCAPI uint32_t SvcAllocateVirtualInstance(uint64_t parent, const char* instanceName, uint32_t type,
                                           uint32_t recordSize, SYSMOD_DRIVER_ENTRY driverEntry,
                                           uint64_t* handle);
// Starts the named instance when it exists, else allocates it first; the
// start's (or the allocation's) status and the handle.
SVCAPI uint32_t SvcAllocateAndStartInstance(uint64_t profile, uint64_t parent, uint32_t type,
                                            const char* moduleName, const char* instanceName,
                                            uint64_t* handle);
// Sends IOCMD_START with the profile; 0 when it runs already. Success
// raises 0x10007; a failure leaves it stopped with the status as its last
// start result.
SVCAPI uint32_t SvcStartInstance(uint64_t handle, uint64_t profile);
// Raises 0x10008, sends IOCMD_STOP and waits until the driver reports load
// state 0. 0 when stopped already; the driver's failure (without waiting).
// Must not be called from the instance's own driver entry.
SVCAPI uint32_t SvcStopInstance(uint64_t handle);
// Stops it, releases its children first, retires the handle, raises
// 0x1000A and releases the record and the module pin.
SVCAPI uint32_t SvcReleaseInstance(uint64_t handle);
// Stop, then release when the stop succeeded.
SVCAPI uint32_t SvcStopAndReleaseInstance(uint64_t handle);
// The single operation on every instance of the type; results ignored. 0.
SVCAPI uint32_t SvcStartAllInstancesOfType(uint32_t type, uint64_t profile);
SVCAPI uint32_t SvcStopAllInstancesOfType(uint32_t type);
SVCAPI uint32_t SvcReleaseAllInstancesOfType(uint32_t type);

// The driver entry with the opcode: 38 when the instance is stopped and
// the opcode lacks bit 0x40000; 3 for a record without driver entry.
SVCAPI uint32_t SvcCallDriver(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments);
// The same through a pinned handle (the pin's status on failure).
SVCAPI uint32_t SvcCallDriverByResource(uint64_t handle, uint32_t opcode, _tagVariant* arguments);
// 0 when the opcode has bit 0x40000 or the instance runs, else 38.
SVCAPI uint32_t SvcIsValidInstanceIocmd(_tagSYSINS* record, uint32_t opcode);
// 1 when the record is not null and its load state is not 0.
SVCAPI uint32_t SvcIsInstanceRunning(_tagSYSINS* record);
SVCAPI uint32_t SvcIsValidInstance(_tagSYSINS* record);
// The same through a handle; 0 when it cannot be pinned.
SVCAPI uint32_t SvcIsInstanceRunningByResource(uint64_t handle);
SVCAPI uint32_t SvcIsValidInstanceByResource(uint64_t handle);
// 1 when the handle can be pinned.
SVCAPI uint32_t SvcIsInstanceResourceValid(uint64_t handle);
SVCAPI uint32_t SvcGetInstanceTypeByResource(uint64_t handle, uint32_t* type);
// The first instance (handle-table order) meeting every given criterion:
// texts without case (null: any), GUIDs (null: any), state bits (mask
// SVC_INSTANCE_ANY_STATE: any), type (SVC_INSTANCE_ANY_TYPE: any), the
// probe opcode answering 0 (SVC_INSTANCE_NO_PROBE: none), parent (0: any).
// 0 and *handle, or 64.
SVCAPI uint32_t SvcFindInstanceEx(const char* name, const char* moduleName, const char* displayText,
                                  const _tagGuid* catalogObjectId, const _tagGuid* instanceGuid,
                                  uint32_t stateMask, uint32_t type, uint32_t probeOpcode,
                                  _tagVariant* probeArguments, uint64_t parent, uint64_t* handle);

// The list of allocated instances (kept by the "Driver Manager" step, in
// allocation order, shut down from its end): when first's entry comes
// before second's, moves second's entry to stand directly before first's,
// so that first is stopped and released before second. Nothing otherwise,
// or when either is not listed. 3 without the list; a lock failure.
SVCAPI uint32_t SvcShutDownInstanceBefore(uint64_t first, uint64_t second);

// Changes that the catalog must see: each sets state bit 22, traces "Reg:
// Updated instance %s" and asks for a registration when the value changes.
// The caller holds a pin of the record.
SVCAPI uint32_t SvcUpdateLoadState(_tagSYSINS* record, uint32_t loadState);
// Registration words 5-23; 3 for another index.
SVCAPI uint32_t SvcUpdateRegistrationInfo(_tagSYSINS* record, uint32_t index, uint32_t value);
SVCAPI uint32_t SvcGetRegistrationInfo(_tagSYSINS* record, uint32_t index, uint32_t* value);
// Registration words 1-3 (the configuration page).
SVCAPI uint32_t SvcUpdateConfigPage(_tagSYSINS* record, uint32_t a, uint32_t b, uint32_t c);
// Once per instance: bit 9 and message 0x280037 appended to the name (cut
// at a character boundary when it does not fit).
SVCAPI uint32_t SvcSetDriverRemoved(_tagSYSINS* record);

// Creates and starts the instances the profile names for the key in
// section "modules" ("ioModules" with OS flag 2); single failures are not
// returned. The recorded fatal error, else 0.
SVCAPI uint32_t SvcLoadProfileInstances(uint64_t parent, uint64_t profile, const char* key);
// Sends IOCMD_DETECT to the module; on 0 allocates and starts the instance.
// The module loader's or the detect opcode's status.
SVCAPI uint32_t SvcAutodetect(uint64_t profile, uint64_t parent, const char* moduleName,
                              const char* instanceName);
// Autodetects the entries for the key in the autodetection profile
// (message 0x28001F in PATHCONFIG). The recorded fatal error, else 0; the
// status when the OS symbols or the profile cannot be had.
SVCAPI uint32_t SvcAutodetectProfileInstances(uint64_t parent, uint64_t profile, const char* key);
