// Sets the node's catalog object id in the support instance, as a finished
// registration would (a zero id unsets it).
#pragma once

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/service/instance.h"

inline void SetNodeObjectId(const _tagGuid& id) {
  const uint64_t instance = SvcGetGlobalDataEx()->supInstance;
  _tagSYSINS* sup = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_INSTANCE, instance, &sup) != 0) return;
  sup->catalogObjectId = id;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, instance, &sup);
}

// An id of the catalog's form.
inline _tagGuid CatalogNodeId() { return {{0x1002, 5, 6, 7}}; }
