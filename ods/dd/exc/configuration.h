// The agent's configuration: the pages of the configuration opcode and the
// per-group list that every refresh of the storage-group list rebuilds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ods/dd/exc/ex2_instance.h"

// Configuration opcode: sub-operation 1 get, 2 set (others 3); page code,
// page record of recordSize bytes, object name. A record of the wrong
// length, or an alternate path without its NUL, gives 36 and copies
// nothing. Unknown names and pages change nothing (0).
uint32_t Ex2Configure(_tagEX2_INSTANCE* instance, uint32_t operation, uint32_t page,
                      uint32_t recordSize, void* record, const char* objectName);
// One record per group name, in that order: known names (without case)
// keep their settings, new ones get 1, 2, 0, 0, 0 and "". 8 when out of
// memory (the old list stays).
uint32_t Ex2RebuildGroupConfigList(_tagEX2_INSTANCE* instance,
                                   const std::vector<std::string>& groupNames);
void Ex2FreeGroupConfigList(_tagEX2_INSTANCE* instance);
