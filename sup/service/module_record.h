// The module descriptor: a static record owned by a module library, which
// its _ModuleLoad registers with SvcRegisterModule. Packed on 4-byte
// boundaries, as the modules build it.
#pragma once

#include "sup/core/sup_types.h"

struct _tagSYSINS;
struct _tagSYSMOD;

typedef uint32_t (*SYSMOD_DRIVER_ENTRY)(_tagSYSINS* instance, uint32_t opcode,
                                        _tagVariant* arguments);
typedef uint32_t (*SYSMOD_ALLOCATE_INSTANCE)(_tagSYSMOD* module, _tagSYSINS** instance);
typedef void (*SYSMOD_RELEASE_INSTANCE)(_tagSYSINS* instance);

// Descriptor flags.
enum : uint32_t {
  SYSMOD_MULTIPLE_INSTANCES = 0x1,
  SYSMOD_BUILT_IN = 0x2,  // set by the loader: no library to free
};

#pragma pack(push, 4)
struct _tagSYSMOD {
  uint64_t moduleHandle;  // MODULE handle, filled by SvcRegisterModule
  uint32_t classId;
  uint32_t instanceSize;  // bytes per instance record; below 556 means 556
  const char* name;       // short module name, compared without case
  uint32_t flags;
  const char* description;
  const char* text2;
  const char* text3;
  SYSMOD_DRIVER_ENTRY driverEntry;
  SYSMOD_ALLOCATE_INSTANCE allocateInstance;
  SYSMOD_RELEASE_INSTANCE releaseInstance;
  uintptr_t reserved;
  void* driverObject;
  HANDLE library;  // stored by the loader once _ModuleLoad succeeded
};
#pragma pack(pop)
static_assert(offsetof(_tagSYSMOD, name) == 16, "name at 16");
static_assert(offsetof(_tagSYSMOD, library) == 92, "library handle at 92");
static_assert(sizeof(_tagSYSMOD) == 100, "module descriptor is 100 bytes");
