// The open and close of the MTA data (class 1606): the MTA service is
// stopped while its folders are read or written and put back into its
// earlier state at close. The earlier state is the instance's, so one MTA
// object is open at a time.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/service/class_driver.h"

enum : uint32_t { EX2_MTA_OPEN_ALREADY = 3161 };

// Query, stop, query again, then the backup or restore open. 3161 while
// another MTA object of the instance is open; a failed open puts the
// service back as the close would.
uint32_t Ex2OpenMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
// Starts the service again when it was running or starting at the open;
// 3208 for a remembered state that is none of the seven.
uint32_t Ex2CloseMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object);
