// CreateFileW with its security attributes: a file it creates keeps the
// descriptor given (Windows applies one only on creation, never to a file
// that was there). The open itself is the file system's CreateFile.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

struct SECURITY_ATTRIBUTES {
  uint32_t nLength;
  void* lpSecurityDescriptor;  // null: the default descriptor
  int32_t bInheritHandle;
};
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "security attributes are 24 bytes on 64 bits");

// As FileSystem::CreateFile; security may be null. A malformed descriptor
// gives ERROR_INVALID_SECURITY_DESCR before anything is created; a
// descriptor that cannot be stored removes the new file again and gives
// the store's error.
uint32_t CreateFileW(const std::string& path, uint32_t access, uint32_t share,
                     const SECURITY_ATTRIBUTES* security, uint32_t disposition, uint32_t flags,
                     HANDLE* handle);

}  // namespace platform
