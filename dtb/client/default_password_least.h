// The default catalog password of the system configuration (key
// defaultPassword of section configuration). A value stored sealed is
// unsealed; a plain value an operator wrote is used and stored sealed in
// its place. The password is never traced.
#pragma once

#include <cstdint>

// At most size bytes (NUL included) of the password into password, an
// empty text when none is stored. Needs an open profile handle. Returns 0;
// a plain value that cannot be sealed stays as it is (traced without it).
uint32_t PrvEntGetDefaultPassword(uint64_t profile, uint32_t size, char* password);
