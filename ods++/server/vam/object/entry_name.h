// Names of scan entries and path components: at most size - 1 bytes, cut
// at a UTF-8 character boundary, and a NUL.
#pragma once

#include <cstddef>
#include <cstring>

#include "sup++/text/y_string.h"

inline void CopyEntryName(char* target, size_t size, const TQ::YString& name) {
  size_t length = std::strlen(name.c_str());
  if (length > size - 1) {
    length = size - 1;
    while (length > 0 && (static_cast<unsigned char>(name.c_str()[length]) & 0xC0) == 0x80)
      --length;
  }
  std::memcpy(target, name.c_str(), length);
  target[length] = '\0';
}
