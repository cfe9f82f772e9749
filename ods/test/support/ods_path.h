// A one-component catalog path for the object data stream tests.
#pragma once

#include <cstring>
#include <vector>

#include "dtb/client/path.h"

// The path is built in a zeroed buffer of full size, then cut to its real length, so the vector's
// size is the path's size.
inline std::vector<uint8_t> OdsTestPath(const char* name) {
  std::vector<uint8_t> bytes(DTB_PATH_BUFFER_SIZE, 0);
  _tagDTBPATH_HDR* path = reinterpret_cast<_tagDTBPATH_HDR*>(bytes.data());
  _tagDTBCOMP component{};
  component.classId = 1538;
  strncpy(component.name, name, sizeof(component.name) - 1);
  EntAppendPathComponent(path, &component, DTB_PATH_BUFFER_SIZE);
  bytes.resize(EntGetPathLength(path));
  return bytes;
}

// The result points into bytes, so the vector must outlive it and not be resized meanwhile.
inline const _tagDTBPATH_HDR* OdsPathOf(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const _tagDTBPATH_HDR*>(bytes.data());
}
