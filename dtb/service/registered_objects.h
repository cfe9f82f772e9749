// Registered-object records: one per driver instance registered with the
// catalog, in memory only (handle type 0xB0001), with their lookups.
// REQUIRES: the catalog lock.
//
// Status codes: 64 no record matches; the handle table's pin and release
// codes.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"
#include "sup/core/handle_table.h"

enum : uint32_t {
  DTB_REG_HANDLE_TYPE = 0xB0001,
  DTB_REG_NAME_SIZE = 256,
  // Registration flags.
  DTB_REG_CHECK_STOPPED = 0x100,  // with a low byte of 1
  DTB_REG_REGISTERED = 0x10000,
  DTB_REG_AWAITING = 0x40000,
  DTB_REG_STOPPED = 0x80000,
  DTB_REG_PULL = 0x800000,
};

struct _tagDTBREGOBJ {
  uint64_t handle;
  _tagGuid nodeGuid;
  _tagGuid parentId;  // a host's: its link in the host link directory
  uint64_t instance;
  uint64_t hostInstance;
  _tagGuid objectId;
  uint32_t classId;
  uint32_t flags;
  _tagGuid instanceGuid;
  uint32_t status;
  uint32_t otherInfo[24];
  char text[64];
  char moduleName[64];
  char instanceName[DTB_REG_NAME_SIZE];
  uint8_t reserved[12];
};
static_assert(sizeof(_tagDTBREGOBJ) == 592, "registered-object record is 592 bytes");

// A new record, ready, with its handle in it.
uint32_t PrvAllocateRegisteredObject(uint64_t* handle);
// The first record of that object id.
uint32_t PrvFindRegisteredObjectById(const _tagGuid* objectId, uint64_t* handle);
// The first record of the node with that instance handle (0: any).
uint32_t PrvFindRegisteredObjectByInstance(const _tagGuid* nodeGuid, uint64_t instance,
                                           uint64_t* handle);
// The same, pinned (give back with PrvPutRegisteredObject).
uint32_t PrvGetRegisteredObjectById(const _tagGuid* objectId, uint64_t* handle,
                                    _tagDTBREGOBJ** record);
uint32_t PrvGetRegisteredObjectByInstance(const _tagGuid* nodeGuid, uint64_t instance,
                                          uint64_t* handle, _tagDTBREGOBJ** record);
uint32_t PrvGetRegisteredObject(uint64_t handle, _tagDTBREGOBJ** record);
uint32_t PrvPutRegisteredObject(uint64_t handle, _tagDTBREGOBJ** record);

// Calls visit on each record (pinned) until it returns false.
template <typename Visit>
void PrvForEachRegisteredObject(Visit visit) {
  for (uint64_t handle = 0; SvcGetNextResource(DTB_REG_HANDLE_TYPE, &handle) == 0 && handle;) {
    _tagDTBREGOBJ* record = nullptr;
    if (PrvGetRegisteredObject(handle, &record) != 0) continue;
    bool more = visit(record);
    PrvPutRegisteredObject(handle, &record);
    if (!more) break;
  }
}

// The instance handle of the driver that registered the object (or, for a
// link, its target); 64: none.
uint32_t PrvFindRegisteredInstance(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   const _tagDTBOBJECT* object, uint64_t* instance);
