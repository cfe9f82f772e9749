// Class operations of registration: class 257's defaults and the
// overrides of classes 269, 1027 and 1281. Each takes its operation's
// block (registration.h, get_object.h).
#pragma once

#include <cstdint>

uint32_t PrvDefaultRegisterObject(void* block);    // 3
uint32_t PrvDefaultDeregisterObject(void* block);  // 3, which callers ignore
uint32_t PrvDefaultRegistrationPass(void* block);  // 0
uint32_t PrvDriverRegisterObject(void* block);
uint32_t PrvDriverRegistrationPass(void* block);  // 0: deregistering and ending a pass
uint32_t PrvHostRegisterObject(void* block);
uint32_t PrvVssManagerRegisterObject(void* block);
uint32_t PrvDriverGetObject(void* block);
