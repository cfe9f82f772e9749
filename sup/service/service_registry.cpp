// The 64-entry service table, the execution of an incoming command on the
// registered instance and the handler-table dispatch of function-layer
// modules.
#include "sup/service/service_registry.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kDeregisterPollMs = 500 };

// Readers see an entry's instance before its id (stored last) and lose the
// id first when it goes.
uint32_t LoadId(const _tagSYSGLB* glb, uint32_t index) {
  // Pairs with the release store in SvcRegisterService: whoever sees the new id also sees the
  // instance and record stored before it.
  return __atomic_load_n(&glb->serviceIds[index], __ATOMIC_ACQUIRE);
}

// Returns the first match or -1. Searching for id 0 finds a free entry, which is how
// SvcRegisterService picks its slot.
int FindEntry(const _tagSYSGLB* glb, uint32_t serviceId) {
  for (uint32_t i = 0; i < SVC_SERVICE_TABLE_SIZE; ++i)
    if (LoadId(glb, i) == serviceId) return static_cast<int>(i);
  return -1;
}

// Returns the count including this call, so 1 means that nobody else is counted on the instance.
uint32_t EnterCall(_tagSYSINS* record) {
  return __atomic_add_fetch(&record->runningCalls, 1, __ATOMIC_ACQ_REL);
}

void LeaveCall(_tagSYSINS* record) {
  __atomic_sub_fetch(&record->runningCalls, 1, __ATOMIC_ACQ_REL);
}

}  // namespace

uint32_t SvcRegisterService(_tagSYSINS* record, const char* name, uint32_t serviceId,
                            uint32_t version) {
  if (!record) return SVC_BAD_ARGUMENT;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  SvcLockGlobalData();
  uint32_t status = SVC_OK;
  int free = -1;
  // The duplicate check and the search for a free entry share one hold of the lock, so two
  // registrations cannot take the same id or slot.
  if (serviceId == 0 || FindEntry(glb, serviceId) >= 0) {
    status = SVC_BAD_ARGUMENT;
  } else if ((free = FindEntry(glb, 0)) < 0) {
    status = SVC_SERVICE_TABLE_FULL;
  } else {
    void* block = nullptr;
    status = SvcAllocateMemory(sizeof(_tagSYSSVC), 0, "Sup: Service Control", &block);
    if (status == SVC_OK) {
      _tagSYSSVC* service = static_cast<_tagSYSSVC*>(block);
      service->guid = glb->nodeId;
      service->guid.word[3] = serviceId;
      service->version = version;
      Utf8ncpy(service->name, name ? name : "", sizeof(service->name));
      glb->serviceRecords[free] = service;
      glb->serviceInstances[free] = record->handle;
      __atomic_store_n(&glb->serviceIds[free], serviceId, __ATOMIC_RELEASE);
    }
  }
  SvcUnlockGlobalData();
  if (status != SVC_OK) return status;
  // Done after the lock is given up and only on success; a refused registration leaves words 8 and
  // 9 as they were.
  SvcUpdateRegistrationInfo(record, 8, serviceId);
  SvcUpdateRegistrationInfo(record, 9, version);
  Msg(SVC, "Sup: Registered service id %8.8lx", serviceId);
  return SVC_OK;
}

uint32_t SvcDeregisterService(_tagSYSINS* record) {
  if (!record) return SVC_BAD_ARGUMENT;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  SvcLockGlobalData();
  int entry = -1;
  // Free entries are skipped by their id of 0. The search stops at the instance's first entry, so
  // one call removes one service id.
  for (uint32_t i = 0; i < SVC_SERVICE_TABLE_SIZE && entry < 0; ++i)
    if (LoadId(glb, i) != 0 && glb->serviceInstances[i] == record->handle)
      entry = static_cast<int>(i);
  if (entry < 0) {
    SvcUnlockGlobalData();
    return SVC_BAD_ARGUMENT;
  }
  // From here new lookups of the id fail. A reader that matched the id just before may still get
  // the handle, or 0 once the next line has run.
  __atomic_store_n(&glb->serviceIds[entry], 0u, __ATOMIC_RELEASE);
  glb->serviceInstances[entry] = 0;
  void* service = glb->serviceRecords[entry];
  glb->serviceRecords[entry] = nullptr;
  // The counter reads 1 only when this is the one call left.
  while (EnterCall(record) != 1) {
    // The probe's own count is taken back before sleeping. With one command running the probe
    // reads 2 and drops back to 1; once the command ends, the next probe reads 1 and the loop
    // stops. Without the lock during the delay, other threads can use the global data.
    LeaveCall(record);
    SvcUnlockGlobalData();
    SvcDelay(kDeregisterPollMs);
    SvcLockGlobalData();
  }
  LeaveCall(record);
  SvcUnlockGlobalData();
  SvcReleaseMemory(service);
  return SVC_OK;
}

uint32_t SvcGetServiceInstance(uint32_t serviceId, uint64_t* instance) {
  if (!instance) return SVC_BAD_ARGUMENT;
  *instance = 0;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // Id 0 marks free entries: it never names a service.
  int entry = serviceId ? FindEntry(glb, serviceId) : -1;
  // The entry can be cleared between the id match and this load. The handle then reads 0 and is
  // reported as not registered.
  if (entry >= 0) *instance = __atomic_load_n(&glb->serviceInstances[entry], __ATOMIC_ACQUIRE);
  if (*instance == 0) {
    Msg(CRITICAL, "Sup: Service id not found %8.8lx", serviceId);
    return SVC_SERVICE_NOT_REGISTERED;
  }
  return SVC_OK;
}

uint32_t SvcDispatchService(_tagSYSINS* record, uint32_t tableSize, const SYSSVC_HANDLER* table,
                            _tagVariant* arguments) {
  if (!table || !arguments) return SVC_BAD_ARGUMENT;
  // The order of the arguments is the one SvcExecuteServiceCommand fills in: connection, command
  // id, length, packet.
  uint32_t commandId = arguments[1].value.u32;
  // Guards the table index: with a table of 7 entries, ids 0 to 6 pass and 7 is refused.
  if (commandId >= tableSize) return SVC_BAD_ARGUMENT;
  if (!table[commandId]) return SVC_NOT_INITIALISED;
  return table[commandId](record, VariantQword(arguments[0]), arguments[2].value.u32,
                          static_cast<_tagSYSCMD_HDR*>(arguments[3].value.ptr));
}

uint32_t SvcExecuteServiceCommand(_tagSYSCON* connection) {
  if (!connection) return SVC_BAD_ARGUMENT;
  _tagSYSIO* buffer = connection->requestSlot.buffer;
  // The buffer is checked before the packet inside it is read.
  uint32_t status = PrvCheckIOBuffer(buffer);
  if (status != SVC_OK) return status;
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(buffer);
  uint32_t serviceId = packet->serviceId;
  // Only the low 16 bits select the command: 0x00010006 runs command 6.
  uint32_t commandId = packet->commandId & 0xFFFF;
  uint32_t length = packet->commandLength;
  // A handler reads the request up to its command length.
  if (length < SYS_CMD_HEADER_LENGTH || length > buffer->capacity) {
    Msg(CRITICAL, "Sup: Command length %lu of service id %8.8lx does not fit its buffer of %lu",
        length, serviceId, buffer->capacity);
    return SVC_BAD_ARGUMENT;
  }

  uint64_t handle = 0;
  status = SvcGetServiceInstance(serviceId, &handle);
  if (status != SVC_OK) return status;
  _tagSYSINS* record = nullptr;
  // Pins the record, so each path from here on must reach the SvcPutPointer at the end.
  status = SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  if (status != SVC_OK) return status;

  // Counted before the second lookup, and the order matters. A deregistration that probes the
  // counter later sees this call and waits; one that probed it earlier has already cleared the
  // entry, which the check below notices.
  EnterCall(record);
  // A deregistration that ran between the lookup and the count has already
  // stopped waiting: the command must not reach the instance any more.
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  int entry = FindEntry(glb, serviceId);
  // Comparing the handle also catches an id that another instance has registered in the meantime.
  if (entry < 0 || __atomic_load_n(&glb->serviceInstances[entry], __ATOMIC_ACQUIRE) != handle) {
    Msg(CRITICAL, "Sup: Service id not found %8.8lx", serviceId);
    status = SVC_SERVICE_NOT_REGISTERED;
  } else {
    _tagVariant arguments[4];
    memset(arguments, 0, sizeof(arguments));
    SetVariantQword(&arguments[0], connection->handle);
    arguments[1].type = VARIANT_ULONG;
    arguments[1].value.u32 = commandId;
    arguments[2].type = VARIANT_ULONG;
    arguments[2].value.u32 = length;
    arguments[3].type = VARIANT_PTR_OBJECT;
    // The packet is passed by pointer, not copied, so that the handler's reply lands in the
    // connection's own buffer.
    arguments[3].value.ptr = packet;
    status = SvcCallDriver(record, IOCMD_SERVICE_REQUEST, arguments);
  }
  // The count goes down while the pin still holds the record; after SvcPutPointer the record must
  // not be touched.
  LeaveCall(record);
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &record);
  return status;
}
