// Control codes to a registered driver instance, and how driver objects
// (class 269) run and stop. REQUIRES: the catalog lock, which is let go of
// while a code is on its way: the driver may call back into the catalog.
//
// Status codes: 64 no instance registered the object; those of SvcControl
// and of the stopped property.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"

enum : uint32_t {
  DTB_DRIVER_STOP = 1,
  DTB_DRIVER_RUN = 2,
  DTB_DRIVER_STATE_CHANGED = 3,
  DTB_DRIVER_DELETE = 4,
};

uint32_t PrvControlDriverObject(const _tagGuid* objectId, uint32_t code);

// Class 269's ControlObject: run and stop go to the driver; others to the
// base class.
uint32_t PrvDriverControlObject(void* block);

// Class 269's DeleteObject: code 4 to the driver, then the base class's
// deletion.
uint32_t PrvDriverDeleteObject(void* block);
