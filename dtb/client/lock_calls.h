// Object locks: a connection may lock a catalog object against other
// connections while it updates it (command 13).
//
// Status codes: the frame's and the service's unchanged (locking an
// object locked already, unlocking one not locked or locked by another
// connection); 36 a query reply too short for its fields, a null id.
#pragma once

#include "dtb/client/commands.h"

SVCAPI uint32_t EntLockObject(uint64_t view, const _tagGuid* objectId);
SVCAPI uint32_t EntUnlockObject(uint64_t view, const _tagGuid* objectId);
// On success: *locked (1 locked, else 0), and at most userSize and
// hostSize bytes (NUL included) of the owner's user and host names. Every
// output may be null; the query is sent all the same.
SVCAPI uint32_t EntGetObjectLock(uint64_t view, const _tagGuid* objectId, uint32_t* locked,
                                 uint32_t userSize, char* user, uint32_t hostSize, char* host);
// The same, with *locked 1 only when this connection holds the lock.
SVCAPI uint32_t EntGetObjectLockByConn(uint64_t view, const _tagGuid* objectId, uint32_t* locked,
                                       uint32_t userSize, char* user, uint32_t hostSize,
                                       char* host);
