// The storage-group list refresh that start, the begin-backup opcode and
// the container scan run, and the scans of the data-stream root and the
// container.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

// What one refresh got from ESE.
struct Ex2GroupList {
  platform::ESE_INSTANCE_INFO* info = nullptr;
  uint32_t count = 0;
  void* context = nullptr;  // the backup context the refresh opened
};

// Lists the storage groups through ESE (with exclusions: their database
// folders are left out of the file-system backup), rebuilds the
// configuration list and keeps the list as the instance's. A caller that
// keeps no context: the context is ended here.
uint32_t Ex2RefreshGroups(_tagEX2_INSTANCE* instance, bool exclusions);
// The same, the list and its context handed to the caller (the container
// scan), who frees and ends them (Ex2ReleaseGroupList).
uint32_t Ex2RefreshGroupsKeeping(_tagEX2_INSTANCE* instance, bool exclusions, Ex2GroupList* list);
void Ex2ReleaseGroupList(Ex2GroupList* list);
// Frees the instance's own list (stop).
void Ex2FreeInstanceGroups(_tagEX2_INSTANCE* instance);
// Scan opcodes for class 1027 (the root) and 1601 (the container).
uint32_t Ex2Scan(_tagEX2_INSTANCE* instance, uint32_t opcode, uint32_t classId, _tagODSSCAN* scan);
