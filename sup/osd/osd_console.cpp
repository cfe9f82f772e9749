/*
 * Turns console signals into end-of-session events. OsdInitializeEvents starts the event window
 * before the signal watch, whose callback leads to OsdConsoleCtrlHandler, and
 * OsdDeinitializeEvents takes both down in reverse order, so no signal arrives from the watch once
 * the window is being stopped.
 */
#include "sup/osd/osd_console.h"

#include "platform/console_signals.h"
#include "platform/host_error.h"
#include "platform/process.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/osd/osd_event_window.h"
#include "sup/thread/events.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kExitDelayMs = 3000 };

void OnConsoleSignal(int signal) { OsdConsoleCtrlHandler(static_cast<uint32_t>(signal)); }

}  // namespace

uint32_t OsdConsoleCtrlHandler(uint32_t signal) {
  (void)signal;  // every console signal ends the session alike
  SvcRaiseEventAsync(SVC_EVENT_END_SESSION, 0, nullptr);
  if (SvcGetGlobalDataEx()->flags & SVC_INIT_CONSOLE_HANDLED) {
    SvcRaiseEvent(SVC_EVENT_END_SESSION, nullptr);
    return 1;
  }
  // A process that does not handle console signals itself ends shortly
  // after its handlers were told.
  SvcRaiseEventAsync(SVC_EVENT_END_SESSION, 0, nullptr);
  // The events above were only queued; the delay gives their handlers time to run before the
  // process ends, and this path does not return.
  SvcDelay(kExitDelayMs);
  platform::ExitProcess(0);
}

uint32_t OsdInitializeEvents() {
  OsdStartEventWindow();
  if (!platform::StartConsoleSignalWatch(OnConsoleSignal))
    Msg(OSEVNT, "Osd: Unable to watch console signals (%lu)", platform::GetLastError());
  return SVC_OK;
}

uint32_t OsdDeinitializeEvents() {
  platform::StopConsoleSignalWatch();
  OsdStopEventWindow();
  return SVC_OK;
}
