// Least form of the instance search until the module loader's instances
// exist: the criteria an instance record can answer without calling its
// driver.
#pragma once

#include "sup/sup_types.h"

// 0 and the first instance, in handle-table order, that meets every given
// criterion: name, module name (the module descriptor's) and display text
// compared without case (null: any); object id and GUID equal (null: any);
// a bit of the state mask in the state word (0xFFFFFFFF: any); type equal
// (0xFFFFFFFF: any); parent equal (0: any). 64 when none does; 36 for a
// null out-handle or a probe opcode other than 0xFFFFFFFF (no driver is
// called here).
SVCAPI uint32_t SvcFindInstanceEx(const char* name, const char* moduleName, const char* displayText,
                                  const _tagGuid* catalogObjectId, const _tagGuid* instanceGuid,
                                  uint32_t stateMask, uint32_t type, uint32_t probeOpcode,
                                  _tagVariant* probeArguments, uint64_t parent, uint64_t* handle);
