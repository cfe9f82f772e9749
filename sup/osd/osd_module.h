// Operating-system layer of the module loader: loading and unloading a
// module library. The caller holds the module load/unload lock.
#pragma once

#include "sup/service/module_record.h"

// Loads the library by name (a file name or a Windows path) and calls its
// "_ModuleLoad", which registers the module's descriptor. 40 when the
// library cannot be loaded, 41 when it lacks "_ModuleLoad" (library freed;
// both traced at CRITICAL), _ModuleLoad's own non-zero result (library
// freed), 36 when _ModuleLoad succeeded without registering a descriptor
// (library freed). On success the library handle is stored in the
// descriptor registered last, which *module receives (when given).
SVCAPI uint32_t OsdLoadModule(_tagSYSMOD** module, const char* libraryName);
// Calls the library's "_ModuleUnload" when it has one, then frees the
// library; the descriptor's library handle becomes null. 0.
SVCAPI uint32_t OsdReleaseModule(_tagSYSMOD* module);
