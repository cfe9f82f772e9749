// The process's WinPE mode for the function layer and other deliverables.
#pragma once

#include "sup/core/sup_types.h"

// 1 when the process-global object's WinPE support is in WinPE mode, else 0
// (also while there is no global object).
SVCAPI int SvcExtIsWinpeMode();
