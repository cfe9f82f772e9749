/*
 * Writes one event per call: the source is registered, a UTF-16 copy of the text is reported, and
 * the source is deregistered again. The service variant only composes a line and sends it through
 * the alert function.
 */
#include "sup/winext/win_ext_event_log.h"

#include "platform/event_log.h"
#include "platform/host_error.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_error.h"

namespace {

const uint32_t kSourceNameMessage = 0x280004;
const uint32_t kServiceMessageFormat = 0x1E000D;
const uint32_t kServiceEventId = 0xC0020001;
const uint32_t kErrorType = 1;  // EVENTLOG_ERROR_TYPE
const uint32_t kTextUnits = 4096;

}  // namespace

uint32_t SvcExtLogAlertEvent(uint32_t, uint32_t type, uint32_t eventId, const char* text) {
  char source[256];
  Utf8ncpy(source, SvcGetMessagePtr(kSourceNameMessage), sizeof source);
  HANDLE handle = platform::RegisterEventSource(source);
  if (!handle) {
    // Read before Msg runs, since calls made while tracing could replace the thread's last error.
    const uint32_t error = platform::GetLastError();
    Msg(OSEVNT, "Osd: Failed to register event source (%d)", int(error));
    return SvcExtMapOsError(error, SVC_OS_FAILURE);
  }
  char16_t wide[kTextUnits];
  // Terminated up front, so a null text is reported as an empty string.
  wide[0] = u'\0';
  if (text) Utf8ToUtf16(wide, text, kTextUnits);
  // A failed report does not return early, because the source handle must still be deregistered
  // below.
  if (!platform::ReportEvent(handle, uint16_t(type), 0, eventId, wide))
    Msg(OSEVNT, "Osd: Failed to log alert event (%d", int(platform::GetLastError()));
  platform::DeregisterEventSource(handle);
  return SVC_OK;
}

uint32_t SvcExtLogServiceMessage(uint32_t unused, uint32_t code) {
  char when[128] = "";
  SvcGetDateTimeString(SvcGetTime(), sizeof when, when);
  char text[1024] = "";
  // The format is looked up at run time, so the compiler cannot check that it fits these
  // arguments.
  Txtsnprintf(text, sizeof text, SvcGetMessagePtr(kServiceMessageFormat), when, code,
              SvcGetErrorMessage(code));
  return SvcExtLogAlertEvent(unused, kErrorType, kServiceEventId, text);
}
