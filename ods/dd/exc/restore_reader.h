// The restore's byte stream over the object's write buffers: exactly the
// bytes asked for, a buffer only partly used kept for the next read.
#pragma once

#include <cstdint>

#include "ods/dd/exc/stream_format.h"
#include "ods/service/class_driver.h"

class Ex2RestoreReader : public Ex2StreamSource {
 public:
  explicit Ex2RestoreReader(_tagODSOBJECT* object) : object_(object) {}
  // The pending buffer goes back whatever ended the restore.
  ~Ex2RestoreReader() override { GiveBack(); }
  // 0 with size bytes; 18 when the service has no further buffer.
  uint32_t Read(void* buffer, uint32_t size) override;
  // Hands the pending buffer back to the service.
  void GiveBack();

 private:
  _tagODSOBJECT* object_;
  _tagSYSIO* pending_ = nullptr;
  uint32_t pendingOffset_ = 0;
};
