// The channel configuration functions of the Windows Event Log API
// (wevtapi.dll), answered from the named logs of "channels.ini" (see
// platform/event_log.h): a channel is a log with an entry there, and its
// log file path is the entry's file as written. Safe from any thread.
#pragma once

#include <cstdint>

#include "platform/module_library.h"
#include "platform/types.h"

namespace platform {

typedef HANDLE EVT_HANDLE;

enum : uint32_t {
  EvtChannelLoggingConfigLogFilePath = 9,
  EvtVarTypeString = 1,
  ERROR_EVT_CHANNEL_NOT_FOUND = 15007,
};

// A property value. A string value points into the caller's buffer, past
// the record.
struct EVT_VARIANT {
  union {
    const char16_t* StringVal;
    uint64_t UInt64Val;
  };
  uint32_t Count;
  uint32_t Type;
};
static_assert(sizeof(EVT_VARIANT) == 16, "EVT_VARIANT is 16 bytes");

// session must be null (the local machine), flags 0. Null with the
// thread's last error: 15007 for a channel without an entry.
EVT_HANDLE EvtOpenChannelConfig(EVT_HANDLE session, const char16_t* channel, uint32_t flags);
// Only the log file path (9), as a string value. A buffer shorter than
// *used needs gives ERROR_INSUFFICIENT_BUFFER; other ids
// ERROR_INVALID_PARAMETER.
BOOL EvtGetChannelConfigProperty(EVT_HANDLE channel, uint32_t propertyId, uint32_t flags,
                                 uint32_t bufferSize, EVT_VARIANT* buffer, uint32_t* used);
BOOL EvtClose(EVT_HANDLE object);

typedef EVT_HANDLE (*EvtOpenChannelConfigFn)(EVT_HANDLE, const char16_t*, uint32_t);
typedef BOOL (*EvtGetChannelConfigPropertyFn)(EVT_HANDLE, uint32_t, uint32_t, uint32_t,
                                              EVT_VARIANT*, uint32_t*);
typedef BOOL (*EvtCloseFn)(EVT_HANDLE);

// The "wevtapi.dll" symbol set.
SystemLibrary EventChannelLibrary();

}  // namespace platform
