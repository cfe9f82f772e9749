// The driver entry of the storage-group agent: start and stop, the
// configuration opcode, scans, object opcodes and the result check of
// every status it returns.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

uint32_t Ex2DriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments);

// The class table and load-state calls of start and stop; tests replace
// them to see the order.
struct Ex2ClassCalls {
  uint32_t (*registerClass)(uint64_t* instance, uint32_t classId);
  uint32_t (*deregisterClass)(uint64_t* instance, uint32_t classId);
  uint32_t (*updateLoadState)(_tagSYSINS* record, uint32_t loadState);
};
Ex2ClassCalls& Ex2Classes();
