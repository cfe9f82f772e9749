// The opens of the objects that carry data: a storage group (backup or
// restore) and the MTA data.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

uint32_t Ex2OpenGroupRestore(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
uint32_t Ex2OpenMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
