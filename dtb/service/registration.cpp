/*
 * Keeps the registered driver instances of a node in step with what the node reports. A begin pass
 * marks the node's records as awaiting, each registration replaces its record and so clears the
 * mark, and an end pass drops the records still marked. The work particular to a class is done by
 * operations found through its descriptor. Callers hold the catalog lock, but deregistering may
 * release it while waiting, so catalog state read before such a call can be out of date after it.
 */
#include "dtb/service/registration.h"

#include <cstring>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/catalog_lock_release.h"
#include "dtb/service/classes.h"
#include "dtb/service/object_configuration.h"
#include "dtb/service/well_known_objects.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/trace.h"

namespace {

// The pause between tries to retire a record that is still pinned.
const uint32_t kBusyWait = 250;

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

uint32_t CallPass(uint32_t slot, uint64_t connection, _tagDTBREGOBJ* record) {
  _tagDTBCLASS* descriptor = DtbClsGetClassEx(record->classId);
  // Slots count from 1 and the table from 0. A missing class or operation gives 3, which the
  // passes here ignore.
  if (!descriptor || !descriptor->operations[slot - 1]) return 3;
  _tagDTBREGPASSOP op = {PrvServiceRequest(), connection, record};
  return descriptor->operations[slot - 1](&op);
}

// Collects handles and not pointers, so the class operations run after the table walk has ended;
// each handle must be pinned again before use.
std::vector<uint64_t> RecordsOf(const _tagGuid& node) {
  std::vector<uint64_t> handles;
  PrvForEachRegisteredObject([&](_tagDTBREGOBJ* record) {
    if (Same(record->nodeGuid, node)) handles.push_back(record->handle);
    return true;
  });
  return handles;
}

const char* ContainerName() {
  const char* text = SvcGetMessagePtr(DTB_MESSAGE_DRIVER_CONTAINER);
  return text ? text : "Drivers";
}

// Copies what a registration asks for into the kept record.
void Fill(_tagDTBREGOBJ* record, const _tagDTBREGOBJ& request) {
  // The request does not carry the record's handle, so it is saved across the copy.
  const uint64_t handle = record->handle;
  memcpy(record, &request, sizeof(*record));
  record->handle = handle;
}

}  // namespace

uint32_t DtbClsBeginRegistration(uint64_t connection, const _tagGuid* nodeGuid) {
  for (uint64_t handle : RecordsOf(*nodeGuid)) {
    _tagDTBREGOBJ* record = nullptr;
    if (PrvGetRegisteredObject(handle, &record) != 0) continue;
    record->flags |= DTB_REG_AWAITING;
    CallPass(DTB_OP_BEGIN_REGISTRATION, connection, record);
    PrvPutRegisteredObject(handle, &record);
  }
  return 0;
}

// If a node had instances A and B and registered only A since the begin pass, B is still awaiting
// and is dropped. A gets the class's end operation and is dropped as well if it does not have the
// registered flag afterwards.
uint32_t DtbClsEndRegistration(uint64_t connection, const _tagGuid* nodeGuid) {
  std::vector<uint64_t> due;
  for (uint64_t handle : RecordsOf(*nodeGuid)) {
    _tagDTBREGOBJ* record = nullptr;
    if (PrvGetRegisteredObject(handle, &record) != 0) continue;
    bool drop = (record->flags & DTB_REG_AWAITING) != 0;
    if (!drop) {
      CallPass(DTB_OP_END_REGISTRATION, connection, record);
      drop = (record->flags & DTB_REG_REGISTERED) == 0;
    }
    PrvPutRegisteredObject(handle, &record);
    // Dropping waits until the pin is back and the loop is done, because deregistering waits for
    // pins to go.
    if (drop) due.push_back(handle);
  }
  for (uint64_t handle : due) DtbClsDeregisterObject(connection, &handle);
  return 0;
}

// Reuses the instance's record if the class is the same; otherwise the old record is deregistered
// and a new one made. The return value is 0 even on failure, so callers must look at the request's
// status.
uint32_t DtbClsRegisterObject(uint64_t connection, _tagDTBREGOBJ* request,
                              const char* instanceName) {
  uint64_t handle = 0;
  bool isNew = false;
  _tagDTBREGOBJ* old = nullptr;
  if (PrvGetRegisteredObjectByInstance(&request->nodeGuid, request->instance, &handle, &old) == 0) {
    const bool reuse = old->classId == request->classId;
    PrvPutRegisteredObject(handle, &old);
    if (!reuse) {
      // Success sets handle to 0, which leads to the allocation below.
      if (uint32_t status = DtbClsDeregisterObject(connection, &handle)) {
        request->status = status;
        return 0;
      }
    }
  }
  if (!handle) {
    if (PrvAllocateRegisteredObject(&handle) != 0) {
      EntInvalidateObjectId(&request->objectId);
      request->status = 0;
      return 0;
    }
    isNew = true;
  }
  _tagDTBREGOBJ* record = nullptr;
  if (PrvGetRegisteredObject(handle, &record) != 0) return 0;
  // Invalidated before the copy, so the record and the reply show no valid object id unless the
  // operation sets one.
  EntInvalidateObjectId(&request->objectId);
  Msg(REGISTRAR, "DtbReg: Clearing registration flags on driver %s:%s", instanceName,
      request->moduleName);
  // The sender cannot set these three flags itself: 0x50001 becomes 0x1. Copying the result into
  // the record also removes the mark of the begin pass.
  request->flags &= ~(DTB_REG_REGISTERED | DTB_REG_AWAITING | DTB_REG_STOPPED);
  Fill(record, *request);

  _tagDTBREGOP op = {PrvServiceRequest(),        connection,  isNew, record, {}, ContainerName(),
                     DTB_CLASS_DRIVER_CONTAINER, instanceName};
  _tagDTBCLASS* descriptor = nullptr;
  uint32_t status = DtbClsGetClass(record->classId, &descriptor);
  if (status == 0) {
    DTB_CLASS_OPERATION operation = descriptor->operations[DTB_OP_REGISTER_OBJECT - 1];
    status = operation ? operation(&op) : 3;
  }
  if (status == 0) {
    // The flags are read from the record, as the operation left them. Without the pull flag only a
    // new record with a non-zero otherInfo[2] is synchronised.
    const bool pull = (record->flags & DTB_REG_PULL) != 0;
    if (pull || (isNew && record->otherInfo[2] != 0))
      PrvSyncObjectConfiguration(connection, pull ? 1 : 0, &record->objectId);
  }
  // A status already in the record, such as one sent with the request, takes precedence over the
  // operation's.
  if (record->status == 0) record->status = status;
  request->objectId = record->objectId;
  request->flags = record->flags;
  request->status = record->status;
  PrvPutRegisteredObject(handle, &record);
  return 0;
}

// Calls the class's operation, then retires and releases the record. The caller's handle is 0
// afterwards, except when the record could not be pinned at all.
uint32_t DtbClsDeregisterObject(uint64_t connection, uint64_t* handle) {
  _tagDTBREGOBJ* record = nullptr;
  uint32_t status = PrvGetRegisteredObject(*handle, &record);
  if (status != 0) return status;
  CallPass(DTB_OP_DEREGISTER_OBJECT, connection, record);
  // Our own pin must go first, or the wait below would never end.
  PrvPutRegisteredObject(*handle, &record);
  // A record pinned elsewhere is waited for with the lock released.
  while ((status = SvcSetResourceNotReadyEx(DTB_REG_HANDLE_TYPE, *handle, nullptr)) == 83) {
    CatalogLockReleased released;
    SvcDelay(kBusyWait);
  }
  if (status == 0) status = SvcReleaseResource(DTB_REG_HANDLE_TYPE, *handle);
  *handle = 0;
  return status;
}

uint32_t DtbClsDeregisterObjectByObjectId(uint64_t connection, const _tagGuid* objectId) {
  uint64_t handle = 0;
  uint32_t status = PrvFindRegisteredObjectById(objectId, &handle);
  return status ? status : DtbClsDeregisterObject(connection, &handle);
}

uint32_t PrvRegInitialize() { return 0; }

// Takes the lock anew for each record and passes connection 0, as no peer is involved.
uint32_t PrvRegDeinitialize() {
  for (uint64_t handle = 0; SvcGetNextResource(DTB_REG_HANDLE_TYPE, &handle) == 0 && handle;) {
    // Deregistering clears the handle it is given, so it gets a copy.
    uint64_t each = handle;
    PrvLockCatalog();
    uint32_t status = DtbClsDeregisterObject(0, &each);
    PrvUnlockCatalog();
    if (status != 0) break;  // never the same handle again and again
    // The handle just released cannot serve as a position in the table, so the walk starts again
    // from the beginning.
    handle = 0;
  }
  return 0;
}
