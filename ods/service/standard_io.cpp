/*
 * Two loops move an object's data between its driver and the buffer calls, one buffer at a time,
 * until a nonzero status ends them. The read puts the attributes first, then passes on what the
 * driver filled in; the write hands buffers to the driver and gives them back.
 */
#include "ods/service/standard_io.h"

#include "ods/service/buffer_calls.h"
#include "ods/service/objects.h"

namespace {

enum : uint32_t { kEndOfStream = 3003 };

}  // namespace

uint32_t OdsClsReadStandardIOObject(void* record) {
  auto* object = static_cast<_tagODSOBJECT*>(record);
  if (!object) return 36;
  if (uint32_t status = OdsClsReadPutAttributes(object)) return status;
  uint64_t position = 0;
  for (;;) {
    _tagSYSIO* buffer = nullptr;
    if (uint32_t status = OdsClsReadGetBuffer_Trace(__FILE__, __LINE__, object, &buffer))
      return status;
    _tagODSDATAHDR* header = PrvDataHeader(buffer);
    header->logicalStreamId = ODS_LOG_STREAM_DATA;
    header->offset = position;
    const uint32_t status = PrvCallObjectDriver(object, IOCMD_ODS_OBJECT_READ, buffer);
    if (status == 0) {
      // Offsets count uncompressed bytes: buffers of 100 and 50 bytes start at 0 and 100, and
      // after 3003 the next one starts at 0.
      position += header->uncompressedSize;
      if (uint32_t put = OdsClsReadPutBuffer_Trace(__FILE__, __LINE__, object, buffer)) return put;
      continue;
    }
    OdsClsReadReleaseBuffer_Trace(__FILE__, __LINE__, object, buffer);
    if (status != kEndOfStream) return status;  // 3085 ends the object
    position = 0;
  }
}

uint32_t OdsClsWriteStandardIOObject(void* record) {
  auto* object = static_cast<_tagODSOBJECT*>(record);
  if (!object) return 36;
  for (;;) {
    _tagSYSIO* buffer = nullptr;
    if (uint32_t status = OdsClsWriteGetBuffer_Trace(__FILE__, __LINE__, object, &buffer))
      return status;
    const uint32_t status = PrvCallObjectDriver(object, IOCMD_ODS_OBJECT_WRITE, buffer);
    // Given back before the status is tested, so a failed write does not keep the buffer.
    OdsClsWritePutBuffer_Trace(__FILE__, __LINE__, object, buffer);
    if (status != 0) return status;
  }
}
