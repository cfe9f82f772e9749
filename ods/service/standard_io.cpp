#include "ods/service/standard_io.h"

#include "ods/service/buffer_calls.h"

namespace {

enum : uint32_t { kEndOfStream = 3003 };

uint32_t CallWithBuffer(_tagODSOBJECT* object, uint32_t opcode, _tagSYSIO* buffer) {
  _tagVariant arguments[2] = {};
  arguments[0].type = VARIANT_PTR_OBJECT;
  arguments[0].value.ptr = object;
  arguments[1].type = VARIANT_PTR_OBJECT;
  arguments[1].value.ptr = buffer;
  return SvcCallDriver(object->classInstance, opcode, arguments);
}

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
    const uint32_t status = CallWithBuffer(object, IOCMD_ODS_OBJECT_READ, buffer);
    if (status == 0) {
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
    const uint32_t status = CallWithBuffer(object, IOCMD_ODS_OBJECT_WRITE, buffer);
    OdsClsWritePutBuffer_Trace(__FILE__, __LINE__, object, buffer);
    if (status != 0) return status;
  }
}
