// A subscriber to the support events of the function layer. Each event it
// admits is counted, remembered as the last one, raises its signal once and
// is handed to its handler: a single-event subscriber calls the handler
// with the event data, a group subscriber (any id) with the id and the
// data. Handlers run on the support events' work items, concurrently with
// the subscriber's owner and possibly with each other; a TQ::YError they
// throw is dropped there and never reaches the raiser.
//
// Registration and release are for the owner's thread; a handler must not
// release or re-allocate its own subscriber (the release waits for running
// handlers).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "sup++/core/y_base.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_signal_event.h"
#include "sup/core/sup_types.h"

// Group bits of a subscription: bit n of the upper half admits the groups
// whose number has bit n set; EVENT_GROUP_ALL admits every group.
enum EVENT_GROUPS : uint32_t {
  EVENT_GROUP_1 = 0x10000,
  EVENT_GROUP_2 = 0x20000,
  EVENT_GROUP_3 = 0x30000,
  EVENT_GROUP_4 = 0x40000,
  EVENT_GROUP_5 = 0x50000,
  EVENT_GROUP_6 = 0x60000,
  EVENT_GROUP_7 = 0x70000,
  EVENT_GROUP_ALL = 0xFFFF0000,
};

namespace TQ {

class YEvent : public YBase {
 public:
  typedef std::function<void(uint32_t, const _tagVariant*)> GroupHandler;
  typedef std::function<void(const _tagVariant*)> EventHandler;

  enum : uint32_t { ANY_ID = 0xFFFFFFFF };

  // Not registered.
  YEvent();
  // The constructors register as the matching Allocate does.
  YEvent(uint32_t eventId, EVENT_GROUPS group);
  YEvent(EventHandler handler, uint32_t eventId);
  YEvent(GroupHandler handler, EVENT_GROUPS group);
  YEvent(const YEvent&) = delete;
  YEvent& operator=(const YEvent&) = delete;
  // Unregisters (waiting for running handlers), then frees the signal and
  // the handlers.
  ~YEvent() override;

  // Each drops any registration, sets the last event to 0 and registers:
  // - id and group, no handler (the event handler is cleared): counts and
  //   signals only; a thread waits with WaitForEvent;
  // - a handler for one id, any group;
  // - a handler for any id of the group.
  // Throw TQ::YError (400, the event layer's status) when registering fails.
  void Allocate(uint32_t eventId, EVENT_GROUPS group);
  void Allocate(EventHandler handler, uint32_t eventId);
  void Allocate(GroupHandler handler, EVENT_GROUPS group);
  // Registers with the current filter and mask unless registered.
  void Allocate();
  // Unregisters when registered.
  void Release();
  bool IsAllocated() const;

  // Waits without limit until an event has been received and returns its
  // id; returns at once when one arrived before (the signal counts).
  uint32_t WaitForEvent() const;

  uint32_t GetEventCount() const { return m_eventCount.load(); }
  uint32_t GetLastEvent() const { return m_lastEvent.load(); }

  // Raise a support event and return once every admitting handler has
  // run. The variant forms pass one or two consecutive records. Throw
  // TQ::YError (400, the event layer's status) when the raise fails.
  static void Raise(uint32_t eventId, const _tagVariant* data);
  static void Raise(uint32_t eventId, const YVariant& value);
  static void Raise(uint32_t eventId, const YVariant& first, const YVariant& second);

  // The callback registered with the support events; context points to
  // the subscriber.
  static void EventHandlerCallback_Bootstrap(uint32_t eventId, _tagVariant* data,
                                             _tagVariant* context);

 protected:
  void HandleEvent(uint32_t eventId, _tagVariant* data);

 private:
  // Whether the built-in handler slot of the support events still names
  // this subscriber (a registration made while the event layer was off).
  bool HoldsBuiltInSlot() const;

  GroupHandler m_groupHandler;
  EventHandler m_eventHandler;
  std::atomic<uint32_t> m_eventCount;
  std::atomic<uint32_t> m_lastEvent;
  uint64_t m_handlerHandle;  // 0 when not registered in the handle table
  YSignalEvent m_signal;
  uint32_t m_eventFilter;  // event id, or ANY_ID
  uint32_t m_groupMask;
};

}  // namespace TQ
