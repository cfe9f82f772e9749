// Result mappings of the storage-group agent: Win32 errors and ESE codes to
// the system's status codes, the description of an ESE failure in
// Exchange's own words, and the driver entry's check of what it returns.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"

// A Win32 error after a failed Windows call; unlisted errors give fallback
// when it is not 0, else 3028.
uint32_t Ex2MapWin32Error(uint32_t error, uint32_t fallback);
// Traces "EX2: Microsoft Exchange Error Description [0x%x]: %s" at level
// 400 with the text of "esebcli2.dll", else of the system, else "EX2:
// Unknown Database error". Writes the text to out when given.
void Ex2DescribeEseError(uint32_t code, char* out = nullptr, uint32_t size = 0);
// The status of a finished step: kind 0 gives 0, kind 2 its code, kind 1
// (described first) by the ESE table, unlisted codes unchanged.
uint32_t Ex2ResultToStatus(Ex2Result result);
// A status of 0x40000000 or above is traced with its text and becomes 3214;
// others pass unchanged.
uint32_t Ex2CheckResult(uint32_t status);
