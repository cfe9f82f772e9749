// Support events: registration, matching and raising. A parallel raise runs
// each admitted handler as its own work item and waits for all of them, so
// the event data stay valid while any handler runs.
#include "sup/thread/events.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_console.h"
#include "sup/osd/osd_event_window.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

namespace {

// Keeps handler records and delivers raised events to them. A registration fills either a record
// behind an EVENT handle or the single built-in slot, depending on the layer switch and on whether
// the caller wants a handle. A raise tries the slot first, then walks the EVENT handles, filters
// each record through Admits and either calls it directly or submits it to the work pool,
// collecting the submitted blocks in a local list that it drains before returning. Start-up must
// switch the layer on before registering, and shutdown switches it off before releasing the
// handlers.
enum : uint32_t { kAsyncDataMax = 15 };

// One submitted handler run of a parallel raise, kept in the raiser's list
// until its work item has completed.
struct EventWork {
  // Must stay the first member: the raise casts the list item it gets back straight to EventWork.
  _tagSYSITEM link;
  _tagVariant* data;
  uint32_t eventId;
  // The handle and not the record's address, so that the work item can find out that the handler
  // has been released meanwhile.
  uint64_t handler;
  // Filled in by the submission; the raiser waits on it before it frees the block.
  uint64_t work;
};

// The switch is read by raisers on any thread while start-up or shutdown
// flips it.
bool LayerOn() { return __atomic_load_n(&SvcGetGlobalDataEx()->eventsOn, __ATOMIC_ACQUIRE) != 0; }

void SetLayer(uint32_t on) {
  __atomic_store_n(&SvcGetGlobalDataEx()->eventsOn, on, __ATOMIC_RELEASE);
}

void Fill(_tagSYSEVENT* record, SVC_EVENT_CALLBACK callback, uint32_t groupMask, uint32_t eventId,
          uint32_t objectType, uint64_t objectHandle, const _tagVariant* context) {
  record->callback = callback;
  record->objectType = objectType;
  record->objectHandle = objectHandle;
  if (context) {
    // A member-wise copy: whatever a pointer in the context refers to must live as long as the
    // registration.
    record->context = *context;
  } else {
    memset(&record->context, 0, sizeof(record->context));
    record->context.type = VARIANT_ULONG;
  }
  record->groupMask = groupMask;
  record->eventId = eventId;
}

bool Admits(const _tagSYSEVENT& record, uint32_t eventId) {
  if (!record.callback) return false;
  if (record.eventId != SVC_EVENT_ANY_ID && record.eventId != eventId) return false;
  // Mask 0x40000 admits event 0x40006, as both share bit 0x40000, but not 0x10013. An event of
  // group 0 shares no bit with any mask, so only the any-group value admits it.
  return record.groupMask == SVC_EVENT_ANY_GROUP || (eventId & record.groupMask & 0xFFFF0000) != 0;
}

void Call(_tagSYSEVENT* record, uint32_t eventId, _tagVariant* data) {
  void* object = nullptr;
  // Pins the bound object for the length of the callback, so each successful get here needs the
  // matching put below.
  if (record->objectHandle != 0 &&
      SvcGetPointer(record->objectType, record->objectHandle, &object) != SVC_OK)
    return;  // the object is being torn down
  // The callback gets the address of the stored context, not a copy: what it changes there is seen
  // by later calls, and parallel raises share it.
  record->callback(eventId, data, &record->context);
  if (record->objectHandle != 0) SvcPutPointer(record->objectType, record->objectHandle, &object);
}

uint32_t EventThread(uint64_t, uint32_t count, _tagVariant* args) {
  if (count < 1 || !args[0].value.ptr) return SVC_BAD_ARGUMENT;
  EventWork* work = static_cast<EventWork*>(args[0].value.ptr);
  // Takes a pin of its own, because the raiser drops its pin right after submitting and the item
  // may run later.
  _tagSYSEVENT* record = nullptr;
  // Released since the raise found it: skipped.
  if (SvcGetPointer(HANDLE_TYPE_EVENT, work->handler, &record) != SVC_OK) return SVC_OK;
  Call(record, work->eventId, work->data);
  SvcPutPointer(HANDLE_TYPE_EVENT, work->handler, &record);
  return SVC_OK;
}

// Submits one handler run and keeps its block in pending. Returns the
// allocation's failure; a pool that does not take the item (not running
// yet, or stopping) gets the handler called here instead.
uint32_t Submit(_tagSYSLIST* pending, _tagSYSEVENT* record, uint64_t handler, uint32_t eventId,
                _tagVariant* data) {
  EventWork* work = nullptr;
  uint32_t status = SvcAllocateMemory(sizeof(EventWork), 0, "Sup: Async event work item",
                                      reinterpret_cast<void**>(&work));
  if (status != SVC_OK) return status;
  work->data = data;
  work->eventId = eventId;
  work->handler = handler;
  _tagVariant arg = {};
  arg.type = VARIANT_PTR_OBJECT;
  arg.value.ptr = work;
  if (SvcSubmitWork(EventThread, "Sup: Event thread", 0, 1, &arg, &work->work) != SVC_OK) {
    // The block never entered the list, so it is freed here. The direct call needs no further pin
    // on the record, as the raiser still holds one.
    SvcReleaseMemory(work);
    Call(record, eventId, data);
    return SVC_OK;
  }
  // Listed only after a successful submission, so the raiser never waits on an item that was not
  // submitted.
  SvcAddItemToEndOfLockedList(pending, &work->link);
  return SVC_OK;
}

uint32_t AsyncEventThread(uint64_t, uint32_t count, _tagVariant* args) {
  if (count < 1) return SVC_BAD_ARGUMENT;
  // Undoes the packing of SvcRaiseEventAsync: args[0] holds the event id and the data start at
  // args[1]. With one argument there are no data and handlers get null.
  return SvcRaiseEvent(args[0].value.u32, count > 1 ? &args[1] : nullptr);
}

void PrvSystemEventHandler(uint32_t eventId, _tagVariant*, _tagVariant*) {
  // The nested raise does not come back to this handler: it is registered with mask 0x40000, which
  // the shutdown event 0x10013 does not match.
  if (eventId == SVC_EVENT_END_SESSION) SvcSystemShutdown();
}

uint32_t ReleaseOne(uint32_t, uint64_t handle) {
  // The status is dropped, so a handler that could not be released is not reported to the
  // enumeration as an error.
  SvcReleaseEventHandler(handle);
  return SVC_OK;
}

}  // namespace

uint32_t SvcAllocateEventHandlerEx(SVC_EVENT_CALLBACK callback, const char* description,
                                   uint32_t groupMask, uint32_t eventId, uint32_t objectType,
                                   uint64_t objectHandle, const _tagVariant* context,
                                   uint64_t* handle) {
  if (groupMask == 0) SvcEnterDebugger();
  // Without an out handle the slot is used even when the layer is on, since the caller could not
  // release an EVENT handle later.
  if (!handle || !LayerOn()) {
    Fill(&SvcGetGlobalDataEx()->eventSlot, callback, groupMask, eventId, objectType, objectHandle,
         context);
    if (handle) *handle = 0;
    return SVC_OK;
  }
  *handle = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_EVENT, sizeof(_tagSYSEVENT), description, handle, &data);
  if (status != SVC_OK) return status;
  // The record is filled before it is made ready, so that a raise does not meet it half written.
  Fill(static_cast<_tagSYSEVENT*>(data), callback, groupMask, eventId, objectType, objectHandle,
       context);
  status = SvcSetResourceReady(HANDLE_TYPE_EVENT, *handle);
  if (status != SVC_OK) {
    SvcReleaseResource(HANDLE_TYPE_EVENT, *handle);
    *handle = 0;
  }
  return status;
}

uint32_t SvcAllocateEventHandler(SVC_EVENT_CALLBACK callback, const char* description,
                                 uint64_t objectHandle, const _tagVariant* context,
                                 uint32_t groupMask, uint64_t* handle) {
  return SvcAllocateEventHandlerEx(callback, description, groupMask, SVC_EVENT_ANY_ID,
                                   HANDLE_TYPE_INSTANCE, objectHandle, context, handle);
}

uint32_t SvcReleaseEventHandler(uint64_t handle) {
  if (handle == 0) {
    Fill(&SvcGetGlobalDataEx()->eventSlot, nullptr, SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0, 0,
         nullptr);
    return SVC_OK;
  }
  // Comes first because it waits for running raises to let go of the record. If it fails, the
  // handle stays allocated and the caller may try again.
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_EVENT, handle, nullptr);
  if (status != SVC_OK) return status;
  return SvcReleaseResource(HANDLE_TYPE_EVENT, handle);
}

uint32_t SvcRaiseEventEx(uint32_t eventId, _tagVariant* data, uint32_t parallel) {
  _tagSYSEVENT* slot = &SvcGetGlobalDataEx()->eventSlot;
  // Stands before the layer check, so the slot is served even while the layer is off.
  if (Admits(*slot, eventId)) Call(slot, eventId, data);
  if (!LayerOn()) return SVC_OK;

  _tagSYSLIST pending = {};  // no lock: only this thread uses it
  uint32_t result = SVC_OK;
  uint64_t handle = 0;
  // The handle doubles as the cursor, starting from 0. A failed submission ends the walk, but the
  // items already submitted are still waited for below.
  while (result == SVC_OK && SvcGetNextResource(HANDLE_TYPE_EVENT, &handle) == SVC_OK) {
    _tagSYSEVENT* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_EVENT, handle, &record) != SVC_OK) continue;
    if (Admits(*record, eventId)) {
      if (parallel)
        result = Submit(&pending, record, handle, eventId, data);
      else
        Call(record, eventId, data);
    }
    SvcPutPointer(HANDLE_TYPE_EVENT, handle, &record);
  }

  _tagSYSITEM* item = nullptr;
  while (SvcGetItemFromLockedList(&pending, &item) == SVC_OK) {
    EventWork* work = reinterpret_cast<EventWork*>(item);
    // The wait must come before the release: the work item reads the event id, handler and data
    // out of this block.
    SvcWaitForWorkToComplete(&work->work);
    SvcReleaseMemory(work);
  }
  return result;
}

uint32_t SvcRaiseEvent(uint32_t eventId, _tagVariant* data) {
  return SvcRaiseEventEx(eventId, data, 1);
}

uint32_t SvcRaiseEventAsync(uint32_t eventId, uint32_t count, const _tagVariant* data) {
  _tagVariant args[1 + kAsyncDataMax] = {};
  args[0].type = VARIANT_ULONG;
  args[0].value.u32 = eventId;
  // With count 20, 15 variants are copied and 16 arguments submitted. Handlers are not told the
  // number, so they must know it from the event id.
  uint32_t copied = data ? (count < kAsyncDataMax ? count : kAsyncDataMax) : 0;
  for (uint32_t i = 0; i < copied; ++i) args[1 + i] = data[i];
  return SvcSubmitWork(AsyncEventThread, "Evnt: Async event thread", 0, 1 + copied, args, nullptr);
}

uint32_t SvcSystemShutdown() { return SvcRaiseEvent(SVC_EVENT_SYSTEM_SHUTDOWN, nullptr); }

uint32_t SvcSystemPanic() {
  Msg(CRITICAL, "Sup: System panic called, shutting down now!");
  // Unlike a parallel raise there is no fallback to a direct call: if the pool refuses the item,
  // no event is raised and the caller gets that status.
  return SvcRaiseEventAsync(SVC_EVENT_END_SESSION, 0, nullptr);
}

uint32_t PrvInitEvents() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // Must precede the registration below, which would otherwise land in the built-in slot and leave
  // no handle.
  SetLayer(1);
  OsdInitializeEvents();
  // Bound to the "sup" instance, which does not exist yet: not bound.
  if (SvcAllocateEventHandler(PrvSystemEventHandler, "Sup: System event handler", glb->supInstance,
                              nullptr, 0x40000, &glb->systemEventHandler) != SVC_OK)
    PrvDeinitEvents();
  return SVC_OK;
}

uint32_t PrvDeinitEvents() {
  OsdDeinitializeEvents();
  // Switched off before the release, so that new raises stop after the slot and new registrations
  // go there while the handles are being released.
  SetLayer(0);
  SvcEnumResources(HANDLE_TYPE_EVENT, ReleaseOne);
  // The enumeration has already dealt with this handle, so the stored copy must not be used again.
  SvcGetGlobalDataEx()->systemEventHandler = 0;
  return SVC_OK;
}
