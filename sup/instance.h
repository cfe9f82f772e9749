// Driver instances: named, started uses of a module's driver, each an
// INSTANCE handle (0x10001) whose data block is the instance record.
#pragma once

#include "sup/sup_types.h"

enum : uint32_t {
  SVC_INSTANCE_TYPE_SUP = 0x403,  // class id of the support module
  SVC_INSTANCE_ANY_TYPE = 0xFFFFFFFF,
  SVC_INSTANCE_EXISTS = 62,
  SVC_INSTANCE_RECORD_MIN = 556,
};

// Load state (state word bits 0-7) and state bits.
enum : uint32_t {
  SVC_LOAD_STOPPED = 0,
  SVC_LOAD_RUNNING = 1,
  SVC_LOAD_STOPPING = 2,
  SVC_LOAD_STARTING = 3,
  SVC_INSTANCE_REPORTED = 0x100,
};

// Registration words the support instance fills at start-up.
enum : uint32_t {
  SVC_REG_NODE_ID = 8,  // words 8-11: the node's catalog object id
  SVC_REG_BUILD = 14,
  SVC_REG_OS_VERSION = 15,
};

struct _tagSYSINS {
  uint64_t handle;
  uint64_t parent;
  uint64_t module;
  uint32_t type;
  void* moduleDescriptor;
  char name[256];
  uint32_t registration[24];
  void* driverEntry;
  uint32_t runningCalls;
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

// Creates a named instance of a module (parent 0: the "sup" instance), made
// ready, and raises 0x10009 {110 name, 14 handle, 5 type, 12 GUID}. 36 for
// an empty name; 62 (and the existing handle) when an instance of that
// name and type (any type: 0xFFFFFFFF) exists.
SVCAPI uint32_t SvcAllocateInstance(uint64_t parent, uint32_t type, const char* moduleName,
                                    const char* instanceName, uint64_t* handle);
// Starts a stopped instance (0 when it runs already) and raises 0x10007.
SVCAPI uint32_t SvcStartInstance(uint64_t handle, uint64_t profile);
// Stops a running instance, raising 0x10008 first. 0 when stopped already.
SVCAPI uint32_t SvcStopInstance(uint64_t handle);
// Stops it, releases its children first, then raises 0x1000A and releases
// the handle.
SVCAPI uint32_t SvcReleaseInstance(uint64_t handle);
// Stop, then release when the stop succeeded.
SVCAPI uint32_t SvcStopAndReleaseInstance(uint64_t handle);
// Creates and starts the instances the profile names for the key; the
// recorded fatal error, else 0.
SVCAPI uint32_t SvcLoadProfileInstances(uint64_t parent, uint64_t profile, const char* key);
// Starts the instances autodetection finds; the recorded fatal error, else
// the detection's result.
SVCAPI uint32_t SvcAutodetectProfileInstances(uint64_t parent, uint64_t profile, const char* key);

// The module load/unload lock "Sup: Module load/unload lock".
SVCAPI uint32_t PrvInitModuleLock();
SVCAPI uint32_t PrvDeinitModuleLock();
