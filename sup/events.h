// Support events: a publisher raises an event id (group << 16 | index) with
// an array of variants, and every registered handler whose filter admits
// the id is called. Handlers are EVENT handles (0x1000C) once the event
// layer is on; before that a single built-in slot takes the registration.
#pragma once

#include "sup/sup_types.h"

// callback(event id, event data or null, the handler's context variant).
typedef void (*SVC_EVENT_CALLBACK)(uint32_t eventId, _tagVariant* data, _tagVariant* context);

// The 48-byte data block of an EVENT handle (larger here: native pointer).
struct _tagSYSEVENT {
  SVC_EVENT_CALLBACK callback;
  uint32_t objectType;    // type of the bound object handle
  uint64_t objectHandle;  // 0: not bound
  _tagVariant context;    // type 5, value 0 when none was given
  uint32_t groupMask;     // upper 16 bits; 0xFFFF0000 admits every group
  uint32_t eventId;       // 0xFFFFFFFF admits every id
};

enum : uint32_t { SVC_EVENT_ANY_ID = 0xFFFFFFFF, SVC_EVENT_ANY_GROUP = 0xFFFF0000 };

// Registers a handler. With the event layer on and an out handle given, an
// EVENT handle is made (handle-table codes returned); otherwise the
// built-in slot is filled (its earlier content replaced) and 0 returned.
SVCAPI uint32_t SvcAllocateEventHandlerEx(SVC_EVENT_CALLBACK callback, const char* description,
                                          uint32_t groupMask, uint32_t eventId, uint32_t objectType,
                                          uint64_t objectHandle, const _tagVariant* context,
                                          uint64_t* handle);
// The Ex form for any event id, bound to an INSTANCE handle (0: not bound).
SVCAPI uint32_t SvcAllocateEventHandler(SVC_EVENT_CALLBACK callback, const char* description,
                                        uint64_t objectHandle, const _tagVariant* context,
                                        uint32_t groupMask, uint64_t* handle);
// Makes the handler not ready (waiting for raises that use it) and
// releases it; handle 0 clears the built-in slot.
SVCAPI uint32_t SvcReleaseEventHandler(uint64_t handle);

// Calls the built-in slot, then (with the layer on) every admitting EVENT
// handler, on the raising thread; a handler bound to an object that cannot
// be pinned is skipped. Returns 0.
SVCAPI uint32_t SvcRaiseEventEx(uint32_t eventId, _tagVariant* data, uint32_t parallel);
SVCAPI uint32_t SvcRaiseEvent(uint32_t eventId, _tagVariant* data);
// Raises 0x10013 with no data.
SVCAPI uint32_t SvcSystemShutdown();

// Basic Services step of the event layer: layer on, the operating-system
// event sources (console signals); the undo stops them, turns the layer off
// and releases every EVENT handle.
SVCAPI uint32_t PrvInitEvents();
SVCAPI uint32_t PrvDeinitEvents();
