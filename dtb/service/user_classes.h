// Operations of users (class 625) and groups (626): their password
// property is made empty at addition, and a client neither reads nor
// writes a user's password.
#pragma once

#include <cstdint>

uint32_t PrvUserGetProperty(void* block);
uint32_t PrvUserPutProperty(void* block);
uint32_t PrvUserAddObject(void* block);
uint32_t PrvGroupAddObject(void* block);
