// Basic Services sub-steps whose services are not built yet: each does the
// least its callers need, so that the sub-step table already orders them.
#pragma once

#include "sup/sup_types.h"

// Thread layer: OS hook and thread-list lock / wait for the list to empty.
SVCAPI uint32_t PrvInitThreads();
SVCAPI uint32_t PrvDeinitThreads();
// Sockets: defaults and the socket library / its clean-up.
SVCAPI uint32_t PrvInitSockets();
SVCAPI uint32_t PrvDeinitSockets();
// File services: their event handler / the asynchronous queues, the
// handler and the path-map texts (freed here already).
SVCAPI uint32_t PrvInitFiles();
SVCAPI uint32_t PrvDeinitFiles();
// Work pool start / stop.
SVCAPI uint32_t PrvInitWorkPool();
SVCAPI uint32_t PrvDeinitWorkPool();
// Timer thread "Sup: Timer service" / stop it and release every timer.
SVCAPI uint32_t PrvInitTimerService();
SVCAPI uint32_t PrvDeinitTimerService();
// Global macro context / release every macro context.
SVCAPI uint32_t PrvInitMacros();
SVCAPI uint32_t PrvDeinitMacros();
// Shell commands: nothing / release every shell-command handle.
SVCAPI uint32_t PrvInitShellCommands();
SVCAPI uint32_t PrvDeinitShellCommands();
// Process-global objects of the class layer.
SVCAPI uint32_t SvcInitializeGlobal();
SVCAPI uint32_t SvcDeinitializeGlobal();
// Language: "eng" (the profile's choice comes later) / nothing.
SVCAPI uint32_t PrvInitLanguage();
SVCAPI uint32_t PrvDeinitLanguage();
// Message catalogue and attribute buffer hooks: nothing.
SVCAPI uint32_t PrvInitMessages();
SVCAPI uint32_t PrvDeinitMessages();
SVCAPI uint32_t PrvInitAttributeBuffers();
SVCAPI uint32_t PrvDeinitAttributeBuffers();
