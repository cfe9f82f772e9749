// Support events: a publisher raises an event id (group << 16 | index) with
// an array of variants, and every registered handler whose filter admits
// the id is called. Handlers are EVENT handles (0x1000C) once the event
// layer is on; before that a single built-in slot takes the registration.
//
// A handler admits event e when its callback is set, its event id is
// 0xFFFFFFFF or e, and its group mask is 0xFFFF0000 or shares a bit with
// e's upper 16 bits (mask 0x10000 admits groups 1, 3, 5 ...).
#pragma once

#include "sup/core/sup_types.h"
#include "sup/thread/event_record.h"

enum : uint32_t { SVC_EVENT_ANY_ID = 0xFFFFFFFF, SVC_EVENT_ANY_GROUP = 0xFFFF0000 };

// Registers a handler. With the event layer on and an out handle given, an
// EVENT handle with the description is made ready and stored in *handle
// (handle-table and memory codes returned, *handle 0 then); otherwise the
// built-in slot is filled (its earlier content replaced), *handle (when
// given) set to 0, and 0 returned. A null context stores type 5, value 0.
// A group mask of 0 calls the debugger hook; the handler then admits nothing.
SVCAPI uint32_t SvcAllocateEventHandlerEx(SVC_EVENT_CALLBACK callback, const char* description,
                                          uint32_t groupMask, uint32_t eventId, uint32_t objectType,
                                          uint64_t objectHandle, const _tagVariant* context,
                                          uint64_t* handle);
// The Ex form for any event id, bound to an INSTANCE handle (0: not bound).
SVCAPI uint32_t SvcAllocateEventHandler(SVC_EVENT_CALLBACK callback, const char* description,
                                        uint64_t objectHandle, const _tagVariant* context,
                                        uint32_t groupMask, uint64_t* handle);
// Makes the handler not ready, waiting until no raise uses it, and releases
// it; handle-table codes returned (216: still in use after the handle
// table's wait, left allocated). Handle 0 clears the built-in slot. Must not
// be called from the handler's own callback.
SVCAPI uint32_t SvcReleaseEventHandler(uint64_t handle);

// Calls the built-in slot on the raising thread; then, with the layer on,
// every admitting EVENT handler: with parallel 1 each as a work item "Sup:
// Event thread", all at once, and waits until all have returned; with
// parallel 0 one after another on the raising thread. A handler bound to an
// object that cannot be pinned is skipped. While the work pool is not
// running, handlers are called on the raising thread. Returns 0, or 14 when
// a work block could not be had (later handlers are then not called).
// Handlers must not wait for the raising thread.
SVCAPI uint32_t SvcRaiseEventEx(uint32_t eventId, _tagVariant* data, uint32_t parallel);
// SvcRaiseEventEx with parallel 1.
SVCAPI uint32_t SvcRaiseEvent(uint32_t eventId, _tagVariant* data);
// Hands the raise to a work item "Evnt: Async event thread" and returns at
// once with the submission's status (23: work pool not running). The first
// 15 of the count variants are copied (what pointer variants point at must
// outlive the raise); the handlers see null data for count 0.
SVCAPI uint32_t SvcRaiseEventAsync(uint32_t eventId, uint32_t count, const _tagVariant* data);
// Raises 0x10013 with no data.
SVCAPI uint32_t SvcSystemShutdown();
// Traces at CRITICAL and raises 0x40006 asynchronously; the system event
// handler turns it into 0x10013.
SVCAPI uint32_t SvcSystemPanic();

// Basic Services step of the event layer: layer on, the operating-system
// event sources, the system event handler (its failure turns the layer off
// again; the step still succeeds). The undo stops the event sources, turns
// the layer off and releases every EVENT handle. Both return 0.
SVCAPI uint32_t PrvInitEvents();
SVCAPI uint32_t PrvDeinitEvents();
