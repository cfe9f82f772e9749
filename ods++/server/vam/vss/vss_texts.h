// The texts of the writer values that the writer dump and the manager's
// trace lines show. The older builds know fewer of them (KT_VAM_WINVER).
#pragma once

#include <cstdint>

#include "sup++/text/y_string.h"

TQ::YString RestoreMethodToString(uint32_t method);
TQ::YString WriterRestoreToString(uint32_t condition);
// One schema bit's name; "UNRECOGNIZED_SCHEMA_VALUE" for a bit without one.
TQ::YString BackupSchemaBitToString(uint32_t bit);
// "VSS_BS_UNDEFINED" for 0, else each set bit's name and a blank, lowest
// bit first.
TQ::YString BackupSchemaToString(uint32_t mask);
// A writer state's name; empty for a value without one.
TQ::YString WriterStateToString(uint32_t state);
