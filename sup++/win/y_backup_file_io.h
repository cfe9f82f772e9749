// TQ::YBackupFileIo: moves the raw bytes of one file's backup stream
// between Windows and a stream manager, in one direction.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"

namespace TQ {

class YBackupFileIo : public YBase {
 public:
  enum MODE : uint32_t {
    READ = 0,   // backup
    WRITE = 1,  // restore
  };

  explicit YBackupFileIo(MODE direction) : YBase("YBackupFileIo", true), m_direction(direction) {}
  YBackupFileIo(const YBackupFileIo&) = delete;
  YBackupFileIo& operator=(const YBackupFileIo&) = delete;
  ~YBackupFileIo() override {}

  virtual void Deinitialize() = 0;
  // The count read; fewer than length at the end of the data.
  virtual uint32_t Read(unsigned char* buffer, uint32_t length) = 0;
  virtual void Write(const unsigned char* data, uint32_t length) = 0;
  // Skips count bytes forward.
  virtual void Seek(uint64_t count) = 0;

  MODE GetDirection() const { return m_direction; }

 private:
  MODE m_direction;
};

}  // namespace TQ
