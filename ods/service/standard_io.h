// The standard whole-object read and write of an open object, which class
// drivers get by forwarding IOCMD_ODS_READ_OBJECT / IOCMD_ODS_WRITE_OBJECT.
#pragma once

#include <cstdint>

#include "sup/core/sup_types.h"

SVCAPI uint32_t OdsClsReadStandardIOObject(void* object);
SVCAPI uint32_t OdsClsWriteStandardIOObject(void* object);
