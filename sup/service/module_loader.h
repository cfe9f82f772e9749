// The module loader: short module names ("dtb", "sup", "C:\Dir\tst") to
// loaded module libraries, each a MODULE handle (0x10005) whose data is the
// module's own static descriptor. Every load and unload runs under the
// re-entrant module load/unload lock (when it exists: the "System Manager"
// step loads "sup" before the "Driver Manager" step creates it).
#pragma once

#include "sup/service/module_record.h"

// Loads or reuses the module and returns it pinned (*handle, *module).
// Macros in the name are expanded; a name without directory is looked for
// in PATHROOT as "$prefix$win<name>.so". 40 library missing, 41 no
// _ModuleLoad, _ModuleLoad's own non-zero result (library freed), or the
// handle table's status. Raises 0x10005 {110 name, 14 handle} on a load.
SVCAPI uint32_t SvcAllocateModule(const char* name, uint64_t* handle, _tagSYSMOD** module);
// Returns the caller's pin (*module must be the handle's descriptor; it is
// cleared). The last user unloads the module: 0x10006 {110 name, 14
// handle}, _ModuleUnload, library freed. 0 also while others still hold it;
// the pin's status on a bad handle or pointer.
SVCAPI uint32_t SvcReleaseModule(uint64_t handle, _tagSYSMOD** module);
// Called from _ModuleLoad: gives the descriptor its MODULE handle (not yet
// ready) and records it as the module registered last. 36 for null; the
// handle table's status.
SVCAPI uint32_t SvcRegisterModule(_tagSYSMOD* module);
// Called from _ModuleUnload: stops and releases the module's instances,
// then releases its handle and clears it in the descriptor. 0.
SVCAPI uint32_t SvcDeregisterModule(_tagSYSMOD* module);

// "Driver Manager" hooks: the lock "Sup: Module load/unload lock".
SVCAPI uint32_t PrvInitModuleLock();
SVCAPI uint32_t PrvDeinitModuleLock();

// The descriptor registered last (the operating-system layer reads it right
// after _ModuleLoad); setting null forgets it.
_tagSYSMOD* PrvGetLastRegisteredModule();
void PrvSetLastRegisteredModule(_tagSYSMOD* module);
