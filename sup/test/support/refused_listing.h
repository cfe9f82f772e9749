// A file system seam that refuses the listing of every folder whose search
// pattern holds a given text (ERROR_ACCESS_DENIED), as an unreadable folder
// does.
#pragma once

#include <string>
#include <utility>

#include "platform/file_system.h"

class RefusedListing : public platform::FileSystemWrapper {
 public:
  explicit RefusedListing(std::string part)
      : FileSystemWrapper(platform::PosixFileSystem()), part_(std::move(part)) {}
  uint32_t FindFirst(const std::string& pattern, HANDLE* search, WIN32_FIND_DATAW* data) override {
    if (pattern.find(part_) != std::string::npos) return ERROR_ACCESS_DENIED;
    return FileSystemWrapper::FindFirst(pattern, search, data);
  }

 private:
  std::string part_;
};
