// A file system seam for crash tests: it counts the writes of the process
// and kills it with SIGKILL at a chosen one, optionally after writing part
// of that write's bytes.
#pragma once

#include <signal.h>

#include <cstdint>

#include "platform/file_system.h"

class KillingFiles : public platform::FileSystemWrapper {
 public:
  // killAt 0: never; a torn write keeps 1 + seed % (length - 1) bytes.
  KillingFiles(uint64_t killAt, bool torn, uint32_t seed)
      : FileSystemWrapper(platform::PosixFileSystem()), killAt_(killAt), torn_(torn), seed_(seed) {}
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    if (++writes_ == killAt_) {
      if (torn_ && length > 1)
        FileSystemWrapper::WriteFile(handle, buffer, 1 + seed_ % (length - 1), done);
      raise(SIGKILL);
    }
    return FileSystemWrapper::WriteFile(handle, buffer, length, done);
  }
  uint64_t writes() const { return writes_; }

 private:
  uint64_t killAt_;
  bool torn_;
  uint32_t seed_;
  uint64_t writes_ = 0;
};
