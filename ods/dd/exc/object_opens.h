// The open of the MTA data.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

uint32_t Ex2OpenMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
