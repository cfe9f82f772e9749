// Loading objects: bringing an object's children in line with what the
// object data stream service scans below it (new ones added, changed ones
// updated, vanished ones removed with their subtrees), at most once per
// database load interval unless forced. REQUIRES: the catalog lock, except
// for DtbClsLoadObjectUnlockedEx; the scan runs with the lock let go.
//
// Status codes: those of the object read, the class lookup, the bit array
// and the configuration id list (14), the host lookup, the scan calls and
// the additions and updates of scanned objects; a path over 4096 bytes is
// traced and gives 0.
#pragma once

#include <cstdint>

#include "dtb/service/classes.h"
#include "dtb/service/get_object.h"
#include "sup/core/bit_array.h"

enum : uint32_t {
  DTB_LOAD_FORCE = 0x2,  // load even when the last load is recent
  DTB_OBJ_NOT_SCANNED = 0x400,
  DTB_CONFIG_IDS_STEP = 51,
};

// Called for each child by class 257's LoadObject; a result other than 0
// and 1399 ends the walk with it.
typedef uint32_t (*DTB_LOAD_CALLBACK)(_tagDTBREQUEST* request, _tagDTBOBJECT* child,
                                      uint64_t context);

// The block of the LoadObject operation, one per DtbClsLoadObjectEx call.
struct _tagDTBLOADOP {
  _tagDTBREQUEST* request;  // the caller's, or the service's for an overlay view
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagGuid objectId;
  _tagDTBOBJECT_WHOLE object;
  uint64_t serviceConnection;
  uint64_t ownCursor;
  uint64_t cursor;  // the caller's, or the own one
  uint64_t task;
  uint64_t scan;  // 0: none open
  _tagGuid scanHost;
  alignas(8) uint8_t path[DTB_PATH_BUFFER_SIZE];
  DTB_LOAD_CALLBACK callback;
  uint64_t context;
  _tagSYSBITARRAY* unreferenced;  // record ids of the children not scanned again
  _tagGuid* configIds;            // "Dtb: Config Object Ids"
  uint32_t configCapacity;
  uint32_t configCount;
};

DTBAPI uint32_t DtbClsLoadObjectEx(_tagDTBREQUEST* request, uint64_t cursor, uint64_t task,
                                   const _tagGuid* objectId, uint32_t options,
                                   DTB_LOAD_CALLBACK callback, uint64_t context);
// No cursor, task 0 and no callback.
DTBAPI uint32_t DtbClsLoadObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t options);
// DtbClsLoadObjectEx with the catalog lock taken around it.
DTBAPI uint32_t DtbClsLoadObjectUnlockedEx(_tagDTBREQUEST* request, uint64_t cursor, uint64_t task,
                                           const _tagGuid* objectId, uint32_t options,
                                           DTB_LOAD_CALLBACK callback, uint64_t context);

// Calls visit for each child of the loaded object on the load's cursor,
// its position kept; a non-zero result ends the walk with it. 0 at the end.
uint32_t PrvVisitLoadedChildren(_tagDTBLOADOP* load,
                                uint32_t (*visit)(_tagDTBLOADOP* load, _tagDTBOBJECT* child));

// LoadObject of class 257 (the child callback over the children), of class
// 260 (nothing, 0) and of class 261 (the scan load, also class 1027's).
uint32_t PrvDefaultLoadObject(void* block);
uint32_t PrvNoLoadObject(void* block);
uint32_t PrvScanLoadObject(void* block);
