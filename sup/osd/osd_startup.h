// Operating-system layer of start-up: the start-up thread, the per-thread
// COM set-up, and the program's own path in its Windows form.
#pragma once

#include "sup/core/sup_types.h"

// Runs PrvInitialize on a thread of its own (argv[0] first made an absolute
// Windows path) and polls every 500 ms until it is done. The start-up
// result, or 14 when the thread cannot be made.
SVCAPI uint32_t OsdInitialize(uint32_t flags, uint32_t argc, char** argv);
// Thread body: block is the five variants {done flag, result, flags, argc,
// argv}. Stores the result, then sets the done flag.
SVCAPI uint32_t OsdInitializeThreadProc(_tagVariant* block);
// PrvDeinitialize(flags). Returns 0.
SVCAPI uint32_t OsdDeinitialize(uint32_t flags);

// COM of the calling thread (multithreaded apartment). There is no COM
// here: both return 0.
SVCAPI uint32_t OsdInitializeThreadCom();
SVCAPI uint32_t OsdUninitializeThreadCom();

// Tells the machine stand-in where the application tree lies, from the
// Windows form of the application root (only a Z: path names a host
// directory; other forms are ignored).
SVCAPI void OsdSetApplicationRoot(const char* windowsPath);

// Test seam: the pause of the start-up wait (null: the real 500 ms sleep).
typedef void (*OSD_STARTUP_PAUSE)(uint32_t ms);
SVCAPI void OsdSetStartupPause(OSD_STARTUP_PAUSE pause);
