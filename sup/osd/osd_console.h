// Operating-system layer of the event sources: the hidden event window
// (sup/osd/osd_event_window.h) and the console handler. Console signals are
// SIGINT, SIGTERM and SIGHUP here; they are taken by a thread that waits
// for them, never handled inside an asynchronous signal handler.
#pragma once

#include "sup/core/sup_types.h"

// Basic Services (event layer on): starts the event window, then installs
// the console handler. 0 always; a source that cannot be set up is traced
// and left out. A second call while installed does nothing.
SVCAPI uint32_t OsdInitializeEvents();
// Removes the console handler (the signals' earlier handling comes back),
// then stops the event window. 0.
SVCAPI uint32_t OsdDeinitializeEvents();

// What a console signal does: raises 0x40006 asynchronously; then, with
// flag 0x20000000 of SvcInitialize, raises it again synchronously and
// returns 1 (handled); otherwise raises it asynchronously once more, waits
// 3000 ms and ends the process with exit code 0. Runs on the signal
// thread.
SVCAPI uint32_t OsdConsoleCtrlHandler(uint32_t signal);
