// Support events in their simplest working form: handlers are called one
// after another on the raising thread (no work items yet).
#include <cstring>
#include <vector>

#include "sup/events.h"
#include "sup/global_data.h"
#include "sup/handle_table.h"
#include "sup/osd_console.h"
#include "sup/status.h"

namespace {

// Used while the event layer is off, or for a registration without an out
// handle. Unlocked: meant for start-up, before other threads exist.
_tagSYSEVENT g_builtinSlot = {nullptr, 0, 0, {}, SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID};

// The context is copied, so the caller's variant may go away after registration, but a pointer
// held inside it still refers to the caller's data. Without a context the handler gets a zeroed
// variant, so its third argument is never null.
void Fill(_tagSYSEVENT* record, SVC_EVENT_CALLBACK callback, uint32_t groupMask, uint32_t eventId,
          uint32_t objectType, uint64_t objectHandle, const _tagVariant* context) {
  record->callback = callback;
  record->objectType = objectType;
  record->objectHandle = objectHandle;
  if (context) {
    record->context = *context;
  } else {
    memset(&record->context, 0, sizeof(record->context));
    record->context.type = VARIANT_ULONG;
  }
  record->groupMask = groupMask;
  record->eventId = eventId;
}

// Both filters must pass, and a slot without a callback admits nothing. Groups are compared by
// shared bits, not for equality: mask 0x10000 admits 0x10013 and also 0x30005, but not 0x20001.
// The mask for any group needs its own test, because an id of group 0 shares no bit with any mask.
bool Admits(const _tagSYSEVENT& record, uint32_t eventId) {
  if (!record.callback) return false;
  if (record.eventId != SVC_EVENT_ANY_ID && record.eventId != eventId) return false;
  return record.groupMask == SVC_EVENT_ANY_GROUP || (eventId & record.groupMask & 0xFFFF0000) != 0;
}

// A bound object stays pinned until the callback returns, so it cannot be torn down while the
// handler uses it. With object handle 0 there is nothing to pin and nothing to give back.
void Call(_tagSYSEVENT* record, uint32_t eventId, _tagVariant* data) {
  void* object = nullptr;
  if (record->objectHandle != 0 &&
      SvcGetPointer(record->objectType, record->objectHandle, &object) != SVC_OK)
    return;  // the object is being torn down
  record->callback(eventId, data, &record->context);
  if (object) SvcPutPointer(record->objectType, record->objectHandle, &object);
}

}  // namespace

uint32_t SvcAllocateEventHandlerEx(SVC_EVENT_CALLBACK callback, const char* description,
                                   uint32_t groupMask, uint32_t eventId, uint32_t objectType,
                                   uint64_t objectHandle, const _tagVariant* context,
                                   uint64_t* handle) {
  if (!SvcGetGlobalDataEx()->eventsOn || !handle) {
    // Only one registration fits here and the out handle is not written. A caller whose handle
    // started as 0 can still undo it, since releasing handle 0 clears this slot.
    Fill(&g_builtinSlot, callback, groupMask, eventId, objectType, objectHandle, context);
    return SVC_OK;
  }
  *handle = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_EVENT, sizeof(_tagSYSEVENT),
                          description ? description : "Sup: Event handler", handle, &data);
  if (status != SVC_OK) return status;
  // The record is filled while the handle is not ready. A raise on another thread cannot pin it
  // until the next step, so it never sees a half-written filter.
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
    Fill(&g_builtinSlot, nullptr, SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0, 0, nullptr);
    return SVC_OK;
  }
  // After this no raise can pin the record, so its memory can be released.
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_EVENT, handle, nullptr);
  if (status != SVC_OK) return status;
  return SvcReleaseResource(HANDLE_TYPE_EVENT, handle);
}

uint32_t SvcRaiseEventEx(uint32_t eventId, _tagVariant* data, uint32_t parallel) {
  if (Admits(g_builtinSlot, eventId)) Call(&g_builtinSlot, eventId, data);
  if (!SvcGetGlobalDataEx()->eventsOn) return SVC_OK;
  uint64_t handle = 0;
  while (SvcGetNextResource(HANDLE_TYPE_EVENT, &handle) == SVC_OK) {
    _tagSYSEVENT* record = nullptr;
    // A handle that is not ready yet, or is being released, is passed over and the walk goes on.
    // The pin keeps the record in place during the callback.
    if (SvcGetPointer(HANDLE_TYPE_EVENT, handle, &record) != SVC_OK) continue;
    if (Admits(*record, eventId)) Call(record, eventId, data);
    SvcPutPointer(HANDLE_TYPE_EVENT, handle, &record);
  }
  return SVC_OK;
}

uint32_t SvcRaiseEvent(uint32_t eventId, _tagVariant* data) {
  return SvcRaiseEventEx(eventId, data, 1);
}

uint32_t SvcSystemShutdown() { return SvcRaiseEvent(0x10013, nullptr); }

uint32_t PrvInitEvents() {
  // The layer is on before the sources start, so that their first event can already reach EVENT
  // handles. Shutdown stops the sources first for the same reason.
  SvcGetGlobalDataEx()->eventsOn = 1;
  OsdInitializeEvents();
  return SVC_OK;
}

uint32_t PrvDeinitEvents() {
  OsdDeinitializeEvents();
  SvcGetGlobalDataEx()->eventsOn = 0;
  // The handles are gathered before any is released, because the walk finds the next handle from
  // the current one. The built-in slot is not among them and keeps its registration.
  std::vector<uint64_t> handles;
  uint64_t handle = 0;
  try {
    while (SvcGetNextResource(HANDLE_TYPE_EVENT, &handle) == SVC_OK) handles.push_back(handle);
  } catch (...) {  // out of memory: the handles found so far
  }
  for (uint64_t h : handles) SvcReleaseEventHandler(h);
  return SVC_OK;
}
