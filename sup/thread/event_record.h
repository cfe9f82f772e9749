// The support-event handler record: the data block of an EVENT handle, and
// the global record's built-in handler slot.
#pragma once

#include "sup/core/sup_types.h"

// callback(event id, event data or null, the handler's context variant).
typedef void (*SVC_EVENT_CALLBACK)(uint32_t eventId, _tagVariant* data, _tagVariant* context);

// 48 bytes on a 32-bit build; the native callback pointer makes it larger here.
struct _tagSYSEVENT {
  SVC_EVENT_CALLBACK callback;
  uint32_t objectType;    // type of the bound object handle
  uint64_t objectHandle;  // 0: not bound
  _tagVariant context;    // type 5, value 0 when none was given
  uint32_t groupMask;     // upper 16 bits; 0xFFFF0000 admits every group
  uint32_t eventId;       // 0xFFFFFFFF admits every id
};
