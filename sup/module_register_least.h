// Least form of module registration until the module loader exists: it
// remembers the descriptor registered last, which the loader reads right
// after _ModuleLoad. The caller serialises loads (module load lock).
#pragma once

#include "sup/module_record.h"

// Records the descriptor as the module registered last. 0.
SVCAPI uint32_t SvcRegisterModule(_tagSYSMOD* module);
// Clears the descriptor's module handle (and the last-registered slot when
// it holds this descriptor). 0.
SVCAPI uint32_t SvcDeregisterModule(_tagSYSMOD* module);

// The descriptor registered last, null when none; and setting it (the
// loader clears it before calling _ModuleLoad).
_tagSYSMOD* PrvGetLastRegisteredModule();
void PrvSetLastRegisteredModule(_tagSYSMOD* module);
