// Letting go of the catalog lock for a wait that another thread's catalog
// work must be able to end (a registration, a driver's callback), then
// taking it back to the same depth. REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

#include "dtb/service/service_state.h"

class CatalogLockReleased {
 public:
  CatalogLockReleased() : depth_(DtbState().lockDepth) {
    for (uint32_t i = 0; i < depth_; ++i) PrvUnlockCatalog();
  }
  ~CatalogLockReleased() {
    for (uint32_t i = 0; i < depth_; ++i) PrvLockCatalog();
  }
  CatalogLockReleased(const CatalogLockReleased&) = delete;
  CatalogLockReleased& operator=(const CatalogLockReleased&) = delete;

 private:
  const uint32_t depth_;
};
