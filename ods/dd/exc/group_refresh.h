// The storage-group list refresh that start and the begin-backup opcode
// run, and the scans of the data-stream root and the container.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

// Lists the storage groups through ESE (with exclusions: their database
// folders are left to this agent) and rebuilds the configuration list.
uint32_t Ex2RefreshGroups(_tagEX2_INSTANCE* instance, bool exclusions);
// Scan opcodes for class 1027 (the root) and 1601 (the container).
uint32_t Ex2Scan(_tagEX2_INSTANCE* instance, uint32_t opcode, uint32_t classId, _tagODSSCAN* scan);
