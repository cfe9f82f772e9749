/*
 * Gives an existing entry's path back unchanged as its short path; a failed lookup leaves the
 * output alone.
 */
#include "platform/short_path_least.h"

#include "platform/file_system.h"

namespace platform {

uint32_t GetShortPathName(const std::string& longPath, std::string* shortPath) {
  uint32_t attributes = 0;
  const uint32_t error = Files()->GetAttributes(longPath, &attributes);
  if (error == ERROR_SUCCESS) *shortPath = longPath;
  return error;
}

}  // namespace platform
