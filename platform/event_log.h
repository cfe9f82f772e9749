// The Windows event log of the machine: the file "eventlog" in the machine
// root, one line a record:
//   <source>\t<type>\t0x<event id, 8 hex digits>\t<category>\t<text>
// Line breaks and tabs of the text are written as blanks, so that a record
// stays one line. A test can make the log refuse (SetEventLogRefusal).
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

// A handle of an event source (closed by DeregisterEventSource or
// CloseHandle). Null with the thread's last error when refused.
HANDLE RegisterEventSource(const std::string& source);
// Appends one record. False with the thread's last error when refused or
// when the log cannot be written.
// The text is UTF-16 (null: none), kept as UTF-8.
bool ReportEvent(HANDLE source, uint16_t type, uint16_t category, uint32_t eventId,
                 const char16_t* text);
bool DeregisterEventSource(HANDLE source);

// Makes registration and reporting fail with these errors (0: works).
void SetEventLogRefusal(uint32_t registerError, uint32_t reportError);

}  // namespace platform
