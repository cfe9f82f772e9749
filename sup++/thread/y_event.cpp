/*
 * Connects an object to the support events through one static callback, with the object's own
 * address as context. A registration is held either by a nonzero handle or by the built-in slot,
 * and Release undoes whichever applies. For each event the callback recovers the object, and
 * HandleEvent records it, signals and then runs the handler that the filter selects. The Allocate
 * forms with arguments call Release first, so handler, filter and mask are replaced while
 * unregistered.
 */
#include "sup++/thread/y_event.h"

#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YEvent";

}  // namespace

YEvent::YEvent()
    : YBase("YEvent", true),
      m_eventCount(0),
      m_lastEvent(0),
      m_handlerHandle(0),
      m_eventFilter(ANY_ID),
      m_groupMask(EVENT_GROUP_ALL) {}

YEvent::YEvent(uint32_t eventId, EVENT_GROUPS group) : YEvent() { Allocate(eventId, group); }

YEvent::YEvent(EventHandler handler, uint32_t eventId) : YEvent() {
  Allocate(std::move(handler), eventId);
}

YEvent::YEvent(GroupHandler handler, EVENT_GROUPS group) : YEvent() {
  Allocate(std::move(handler), group);
}

YEvent::~YEvent() { Release(); }

void YEvent::Allocate(uint32_t eventId, EVENT_GROUPS group) {
  Release();
  m_lastEvent = 0;
  m_eventHandler = nullptr;
  m_eventFilter = eventId;
  m_groupMask = group;
  Allocate();
}

void YEvent::Allocate(EventHandler handler, uint32_t eventId) {
  Release();
  m_lastEvent = 0;
  m_eventHandler = std::move(handler);
  m_eventFilter = eventId;
  m_groupMask = EVENT_GROUP_ALL;
  Allocate();
}

void YEvent::Allocate(GroupHandler handler, EVENT_GROUPS group) {
  Release();
  m_lastEvent = 0;
  // An event handler from an earlier registration may stay set: with the filter at ANY_ID,
  // HandleEvent looks only at the group handler.
  m_groupHandler = std::move(handler);
  m_eventFilter = ANY_ID;
  m_groupMask = group;
  Allocate();
}

void YEvent::Allocate() {
  if (IsAllocated()) return;
  _tagVariant context = {};
  context.type = VARIANT_PTR_OBJECT;
  // The callback finds the object through this pointer, so the object must stay at its address
  // while registered.
  context.value.ptr = this;
  uint64_t handle = 0;
  uint32_t status = SvcAllocateEventHandlerEx(EventHandlerCallback_Bootstrap, "YEvent", m_groupMask,
                                              m_eventFilter, 0, 0, &context, &handle);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YEvent::Allocate");
  // A handle of 0 means the event layer is off and the built-in slot took
  // the registration.
  m_handlerHandle = handle;
}

void YEvent::Release() {
  if (m_handlerHandle != 0) {
    SvcReleaseEventHandler(m_handlerHandle);
    m_handlerHandle = 0;
  } else if (HoldsBuiltInSlot()) {
    // The slot would otherwise call into this object after it is gone.
    SvcReleaseEventHandler(0);
  }
}

bool YEvent::IsAllocated() const { return m_handlerHandle != 0 || HoldsBuiltInSlot(); }

bool YEvent::HoldsBuiltInSlot() const {
  const _tagSYSEVENT& slot = SvcGetGlobalDataEx()->eventSlot;
  // Every YEvent registers the same callback, so the context pointer decides whether the slot
  // belongs to this object or to another.
  return slot.callback == EventHandlerCallback_Bootstrap && slot.context.value.ptr == this;
}

uint32_t YEvent::WaitForEvent() const {
  // Signals may be left over from before an Allocate, which sets the last id to 0. The loop uses
  // them up until a new event has stored its id.
  do {
    m_signal.Wait(INFINITE);
  } while (m_lastEvent == 0);
  return m_lastEvent;
}

void YEvent::Raise(uint32_t eventId, const _tagVariant* data) {
  uint32_t status = SvcRaiseEvent(eventId, const_cast<_tagVariant*>(data));
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YEvent::Raise");
}

void YEvent::Raise(uint32_t eventId, const YVariant& value) {
  _tagVariant data = {};
  value.SetCVariant(data);
  Raise(eventId, &data);
}

void YEvent::Raise(uint32_t eventId, const YVariant& first, const YVariant& second) {
  // The two records must be adjacent, because only the address of the first is passed on.
  _tagVariant data[2] = {};
  first.SetCVariant(data[0]);
  second.SetCVariant(data[1]);
  Raise(eventId, data);
}

void YEvent::EventHandlerCallback_Bootstrap(uint32_t eventId, _tagVariant* data,
                                            _tagVariant* context) {
  if (!context || !context->value.ptr) return;
  try {
    static_cast<YEvent*>(context->value.ptr)->HandleEvent(eventId, data);
  } catch (...) {
    // Nothing may unwind into the support events.
    Msg(CRITICAL, "YEvent: the handler of event 0x%8.8lX failed with an unexpected exception",
        eventId);
  }
}

void YEvent::HandleEvent(uint32_t eventId, _tagVariant* data) {
  ++m_eventCount;
  m_lastEvent = eventId;
  // Comes after the id is stored, since a waiter that woke and still read 0 would wait again with
  // this signal spent. It comes before the handler, so WaitForEvent can return while the handler
  // is still running.
  m_signal.Signal();
  try {
    if (m_eventFilter == ANY_ID) {
      if (m_groupHandler) m_groupHandler(eventId, data);
    } else if (m_eventHandler) {
      m_eventHandler(data);
    }
  } catch (const YError&) {
    // Dropped: the raiser never sees a handler's failure.
  }
}

}  // namespace TQ
