// Service threads: a registered thread that sleeps on its own signal event
// until it is woken or told to stop. The state word is shared between the
// owner and the thread, so it is read and written atomically.
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"

namespace {

uint32_t StateOf(const _tagSYSSRVTHR* service) {
  return __atomic_load_n(&service->state, __ATOMIC_ACQUIRE);
}

void SetState(_tagSYSSRVTHR* service, uint32_t state) {
  __atomic_store_n(&service->state, state, __ATOMIC_RELEASE);
}

}  // namespace

uint32_t SvcAllocateServiceThread(SVC_THREAD_ENTRY entry, const char* name, uint32_t stackSize,
                                  uint32_t argumentCount, const _tagVariant* arguments,
                                  _tagSYSSRVTHR* service) {
  SetState(service, SVC_SERVICE_STOPPED);
  service->eventRecord = nullptr;
  uint32_t status =
      SvcAllocateSignalEventEx("Sup: Service", &service->event, &service->eventRecord);
  if (status != SVC_OK) {
    service->event = 0;
    return status;
  }
  SetState(service, SVC_SERVICE_RUNNING);
  status = SvcAllocateThread(entry, name, stackSize, argumentCount, arguments);
  if (status != SVC_OK) {
    SvcReleaseSignalEventEx(service->event, &service->eventRecord);
    service->event = 0;
    SetState(service, SVC_SERVICE_STOPPED);
  }
  return status;
}

uint32_t SvcWaitForService(_tagSYSSRVTHR* service) {
  if (StateOf(service) != SVC_SERVICE_RUNNING) return SVC_END_OF_ENUM;
  uint32_t status = SvcWaitForEventEx(service->event, service->eventRecord);
  if (status != SVC_OK) return status;
  return StateOf(service) == SVC_SERVICE_RUNNING ? SVC_OK : SVC_END_OF_ENUM;
}

uint32_t SvcSignalServiceThread(_tagSYSSRVTHR* service) {
  return SvcSignalEventEx(service->event, service->eventRecord);
}

uint32_t SvcTerminateServiceThread(_tagSYSSRVTHR* service) {
  SetState(service, SVC_SERVICE_STOPPED);
  return SVC_OK;
}

uint32_t SvcReleaseServiceThread(_tagSYSSRVTHR* service) {
  if (StateOf(service) == SVC_SERVICE_STOPPED && service->event != 0) {
    // The thread ended by itself: its event is still ours to free.
    SvcReleaseSignalEventEx(service->event, &service->eventRecord);
    service->event = 0;
  }
  if (StateOf(service) != SVC_SERVICE_RUNNING) return SVC_OK;
  SetState(service, SVC_SERVICE_STOPPING);
  if (SvcSignalEventEx(service->event, service->eventRecord) != SVC_OK) {
    SetState(service, SVC_SERVICE_STOPPED);
  } else {
    while (StateOf(service) != SVC_SERVICE_STOPPED) SvcDelay(1);
    SvcReleaseSignalEventEx(service->event, &service->eventRecord);
  }
  service->event = 0;
  return SVC_OK;
}
