// STAND-IN, delete at merge: the manager is not an instance yet, so the
// driver makes this one and routes the scan and job-control opcodes to it.
// With the real manager the driver names YVamManager where it names
// YVamManagerStandIn.
#pragma once

#include <cstdint>

#include "ods/service/class_driver.h"
#include "sup++/service/y_instance.h"

class YVamManagerStandIn : public TQ::YInstance {
 public:
  // No tree: every scanned path resolves to nothing (VAM_EXC, 3).
  void ScanControl(uint32_t classId, uint32_t opcode, _tagODSSCAN* scan);
  // No job contexts: nothing is done.
  void BVRControl(_tagODSTSK* task, uint32_t opcode, uint32_t classId) {}
};
