/*
 * Tracks which connection has which object locked, in a list held in the service state. The public
 * calls go through RunLock, which fills an operation block, resolves the id and calls the
 * ObjectLock operation of the object's class; PrvDefaultObjectLock is the handler here that works
 * on the list. Query copies the answers out of the block. The swap and the release of a
 * connection's locks are built on the public calls, so they pass through the class as well.
 */
#include "dtb/service/object_locks.h"

#include <cstring>

#include "dtb/service/get_object.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/service_state.h"
#include "dtb/service/well_known_objects.h"
#include "sup/core/tagged_list.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kClassUser = 625, kNotFound = 13 };

_tagSYSTAGLIST* Locks() { return &DtbState().lockList; }

// The cast holds because the tagged item is the first member of DTBLOCK; it must stay first.
DTBLOCK* Find(const _tagGuid& id) {
  _tagSYSTAGITEM* item = nullptr;
  if (SvcFindTaggedItemInList(Locks(), &id, &item) != 0) return nullptr;
  return reinterpret_cast<DTBLOCK*>(item);
}

// The owner connection's host and, for a user login, the user's name.
void OwnerNames(_tagDTBLOCKOP* op, uint64_t owner) {
  PinnedConnection con(owner);
  // With no connection to pin, both names stay the empty strings RunLock's memset left, and the
  // lock is still reported as held.
  if (!con) return;
  Utf8ncpy(op->hostName, con->peerHostName, sizeof(op->hostName));
  _tagDTBPRIMARY primary;
  const _tagGuid user = con->login.userObjectId;
  // The user record is read with the service's request and not the asking one. A failed read or an
  // object of another class just leaves the user name empty.
  if (DtbClsReadPrimary(PrvServiceRequest(), &user, &primary) == 0 && primary.classId == kClassUser)
    Utf8ncpy(op->userName, primary.text, sizeof(op->userName));
}

uint32_t Lock(_tagDTBLOCKOP* op) {
  // The owner gets no exception: a second lock from the same connection also returns 1034, so
  // locks do not nest and one unlock is enough.
  if (Find(op->objectId)) {
    Msg(DTB_TRACE, "Dtb: Attempt to lock object %g by %ld which is already locked", &op->objectId,
        static_cast<uint32_t>(op->connection));
    return DTB_STATUS_LOCKED;
  }
  _tagSYSTAGITEM* item = nullptr;
  uint32_t status = SvcAddTaggedItemToListEx(Locks(), &op->objectId, "Dtb: Object lock", &item);
  if (status != 0) return status;
  // The list has to allocate its items at the size of DTBLOCK, since the fields after the tagged
  // item are written here.
  DTBLOCK* entry = reinterpret_cast<DTBLOCK*>(item);
  entry->connection = op->connection;
  // The id is kept beside the tag because PrvReleaseConnectionLocks reads it from the entry to
  // unlock it.
  entry->objectId = op->objectId;
  Msg(DTB_TRACE, "Dtb: Object %g locked by %ld", &op->objectId,
      static_cast<uint32_t>(op->connection));
  return 0;
}

uint32_t Unlock(_tagDTBLOCKOP* op) {
  const DTBLOCK* entry = Find(op->objectId);
  if (!entry) {
    Msg(DTB_TRACE, "Dtb: Attempt to release lock on object %g by %ld which is not locked",
        &op->objectId, static_cast<uint32_t>(op->connection));
    return DTB_STATUS_NOT_LOCKED;
  }
  // A connection of 0, which RunLock sets for a null request, skips the owner test and releases
  // the lock whoever holds it.
  if (op->connection && entry->connection != op->connection) {
    Msg(DTB_TRACE, "Dtb: Attempt to unlock object %g not owned by %ld", &op->objectId,
        static_cast<uint32_t>(op->connection));
    return DTB_STATUS_NOT_LOCKED;
  }
  uint32_t status = SvcRemoveTaggedItemFromList(Locks(), &op->objectId);
  Msg(DTB_TRACE, "Dtb: Object %g unlocked by %ld", &op->objectId,
      static_cast<uint32_t>(op->connection));
  return status;
}

// Normalises the id, follows a link to its target and calls the class.
uint32_t RunLock(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t operation,
                 _tagDTBLOCKOP* op) {
  // Clearing the block makes locked 0 and both names empty for handlers that do not set them.
  memset(op, 0, sizeof(*op));
  op->request = request;
  op->connection = request ? request->connection : 0;
  op->operation = operation;
  _tagGuid id = *objectId;
  uint32_t status = DtbClsNormalizeObjectId(request, &id, 0);
  if (status != 0) return status;
  _tagDTBPRIMARY own, data;
  // own is the record of the id given and data that of the link's target. Taking the id and the
  // class from the target makes a lock through a link and a lock on the object itself meet in the
  // same entry.
  if ((status = PrvReadObjectPrimaries(request, &id, &own, &data, &op->objectId)) != 0)
    return status;
  op->primary = &data;
  _tagDTBCLASS* descriptor = nullptr;
  if ((status = DtbClsGetClass(data.classId, &descriptor)) != 0) return status;
  status = PrvCallClass(descriptor, DTB_OP_OBJECT_LOCK, op);
  // data lives on this stack frame while the block belongs to the caller, so the pointer is
  // cleared before returning.
  op->primary = nullptr;
  return status;
}

uint32_t Query(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t operation,
               uint32_t* locked, uint32_t userSize, char* userName, uint32_t hostSize,
               char* hostName) {
  _tagDTBLOCKOP op;
  uint32_t status = RunLock(request, objectId, operation, &op);
  if (status != 0) return status;
  if (locked) *locked = op.locked;
  // A null buffer or a size of 0 means the caller does not want that name. On a failed status none
  // of the outputs is touched.
  if (userName && userSize) Utf8ncpy(userName, op.userName, userSize);
  if (hostName && hostSize) Utf8ncpy(hostName, op.hostName, hostSize);
  return 0;
}

}  // namespace

uint32_t PrvDefaultObjectLock(void* block) {
  _tagDTBLOCKOP* op = static_cast<_tagDTBLOCKOP*>(block);
  switch (op->operation) {
    case DTB_LOCK_GET:
    case DTB_LOCK_GET_BY_CONNECTION: {
      const DTBLOCK* entry = Find(op->objectId);
      // No entry, or in the by-connection query an entry of another connection, is an answer and
      // not an error: locked is 0 and the status 0.
      if (!entry ||
          (op->operation == DTB_LOCK_GET_BY_CONNECTION && entry->connection != op->connection)) {
        op->locked = 0;
        return 0;
      }
      op->locked = 1;
      OwnerNames(op, entry->connection);
      return 0;
    }
    case DTB_LOCK_LOCK:
      return Lock(op);
    case DTB_LOCK_UNLOCK:
      return Unlock(op);
    default:
      return 3;
  }
}

uint32_t DtbClsLockObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  _tagDTBLOCKOP op;
  return RunLock(request, objectId, DTB_LOCK_LOCK, &op);
}

uint32_t DtbClsUnlockObject(_tagDTBREQUEST* request, const _tagGuid* objectId) {
  _tagDTBLOCKOP op;
  return RunLock(request, objectId, DTB_LOCK_UNLOCK, &op);
}

uint32_t DtbClsGetObjectLock(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t* locked,
                             uint32_t userSize, char* userName, uint32_t hostSize, char* hostName) {
  return Query(request, objectId, DTB_LOCK_GET, locked, userSize, userName, hostSize, hostName);
}

uint32_t DtbClsGetObjectLockByConn(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                   uint32_t* locked, uint32_t userSize, char* userName,
                                   uint32_t hostSize, char* hostName) {
  return Query(request, objectId, DTB_LOCK_GET_BY_CONNECTION, locked, userSize, userName, hostSize,
               hostName);
}

// If a is connection 7 and b is 9, a lock held by 7 is released and taken again for 9; one held by
// any other connection, 9 included, returns 1034. The catalog lock has to be held throughout, or
// another connection could take the object between the unlock and the lock. Should the last step
// fail, the object is left unlocked.
uint32_t DtbClsSwapObjectLock(_tagDTBREQUEST* a, _tagDTBREQUEST* b, const _tagGuid* objectId) {
  uint32_t locked = 0;
  uint32_t status = DtbClsGetObjectLock(a, objectId, &locked, 0, nullptr, 0, nullptr);
  if (status != 0) return status;
  if (!locked) return DtbClsLockObject(a, objectId);
  if ((status = DtbClsGetObjectLockByConn(a, objectId, &locked, 0, nullptr, 0, nullptr)) != 0)
    return status;
  if (!locked) return DTB_STATUS_LOCKED;
  if ((status = DtbClsUnlockObject(a, objectId)) != 0) return status;
  return DtbClsLockObject(b, objectId);
}

uint32_t PrvReleaseConnectionLocks(uint64_t connection) {
  // A private copy of the service request carries the connection, so the owner test in Unlock
  // passes and the shared request is not changed.
  _tagDTBREQUEST request = *PrvServiceRequest();
  request.connection = connection;
  _tagSYSITEM* item = Locks()->list.first;
  while (item) {
    const DTBLOCK* entry = reinterpret_cast<const DTBLOCK*>(item);
    if (entry->connection != connection) {
      item = item->next;
      continue;
    }
    // The successor and the id are copied before the unlock, which may free the entry. When an
    // unlock fails the walk goes on from the successor; starting over would meet the same entry
    // again without end.
    _tagSYSITEM* next = item->next;
    const _tagGuid id = entry->objectId;
    // A removal changes the list: start again at its head.
    item = DtbClsUnlockObject(&request, &id) == 0 ? Locks()->list.first : next;
  }
  return 0;
}
