// Object locks: a connection marks an object as in use, in memory only.
// One entry per real id (fixed ids normalised, links resolved) in the lock
// list. REQUIRES: the catalog lock.
//
// Status codes: 1034 already locked (or a swap by a connection without the
// lock); 1035 not locked, or locked by another connection; 3 an operation
// out of range; those of the id's normalisation and record reads.
#pragma once

#include <cstdint>

#include "dtb/service/classes.h"
#include "sup/core/list_record.h"

enum : uint32_t {
  DTB_STATUS_LOCKED = 1034,
  DTB_STATUS_NOT_LOCKED = 1035,
  DTB_LOCK_GET = 0,
  DTB_LOCK_GET_BY_CONNECTION = 1,
  DTB_LOCK_LOCK = 2,
  DTB_LOCK_UNLOCK = 3,
  DTB_LOCK_NAME_SIZE = 256,
};

struct DTBLOCK {
  _tagSYSTAGITEM item;  // keyed by the object id
  uint64_t connection;
  _tagGuid objectId;
};

// The block of the ObjectLock operation.
struct _tagDTBLOCKOP {
  _tagDTBREQUEST* request;
  uint64_t connection;  // the request's
  uint32_t operation;
  _tagGuid objectId;  // normalised, the link's target
  uint32_t locked;
  char userName[DTB_LOCK_NAME_SIZE];
  char hostName[DTB_LOCK_NAME_SIZE];
  _tagDTBPRIMARY* primary;
};

DTBAPI uint32_t DtbClsLockObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
DTBAPI uint32_t DtbClsUnlockObject(_tagDTBREQUEST* request, const _tagGuid* objectId);
// locked 1 when any connection holds the lock, with the owner's names.
DTBAPI uint32_t DtbClsGetObjectLock(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    uint32_t* locked, uint32_t userSize, char* userName,
                                    uint32_t hostSize, char* hostName);
// locked 1 only when the request's connection holds it.
DTBAPI uint32_t DtbClsGetObjectLockByConn(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                          uint32_t* locked, uint32_t userSize, char* userName,
                                          uint32_t hostSize, char* hostName);
// Hands the lock from a's connection to b's; locks through a when free.
DTBAPI uint32_t DtbClsSwapObjectLock(_tagDTBREQUEST* a, _tagDTBREQUEST* b,
                                     const _tagGuid* objectId);
// Every lock of the connection. 0.
uint32_t PrvReleaseConnectionLocks(uint64_t connection);
// Class 257's ObjectLock.
uint32_t PrvDefaultObjectLock(void* block);
