// Alerts in the Windows event log, under the event source named by message
// 0x280004.
#pragma once

#include "sup/core/sup_types.h"

// Reports text (at most 4096 UTF-16 units) as one event of the type
// (EVENTLOG_*_TYPE) and id. The first argument is not used. 0, also when
// the report fails (traced at OSEVNT "Osd: Failed to log alert event (%d");
// the mapped error (default 122) when the event source cannot be
// registered (traced "Osd: Failed to register event source (%d)").
SVCAPI uint32_t SvcExtLogAlertEvent(uint32_t unused, uint32_t type, uint32_t eventId,
                                    const char* text);
// Logs status code as an error event 0xC0020001: message 0x1E000D with
// the date and time, the code and its text.
SVCAPI uint32_t SvcExtLogServiceMessage(uint32_t unused, uint32_t code);
