// The default I/O handler of pack files: the file API and the compression
// contexts.
#include "sup/codec/compress_context.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"
#include "sup/file/pack_file.h"

namespace {

enum : uint32_t {
  kCreateMode = FILE_MODE_WRITE | FILE_MODE_OPEN_ALWAYS | FILE_MODE_CREATE_ALWAYS,  // 0x62
  kReadMode = FILE_MODE_READ | FILE_MODE_SHARE_READ,                                // 5
};

// p[3] serves both ways: the destination's room is read into a local before the call, and the same
// slot then takes the result. On failure it becomes 0, so the room passed in cannot be mistaken
// for a length produced.
uint32_t Code(uint32_t operation, _tagVariant* p) {
  uint32_t length = p[3].value.u32;  // the destination's room
  const uint32_t status =
      operation == PACKIO_COMPRESS
          ? SvcCompress(VariantQword(p[0]), p[2].value.ptr, p[1].value.u32, p[4].value.ptr, &length)
          : SvcDecompress(VariantQword(p[0]), p[2].value.ptr, p[1].value.u32, p[4].value.ptr,
                          &length);
  p[3].type = VARIANT_ULONG;
  p[3].value.u32 = status == SVC_OK ? length : 0;
  return status;
}

}  // namespace

// The context goes unused because all state travels in the parameters as handles, so this one
// function can serve several open packs.
uint32_t SvcPackDefaultIoHandler(uint32_t operation, _tagVariant* p, void* /*context*/) {
  switch (operation) {
    case PACKIO_OPEN: {
      uint64_t file = 0;
      const uint32_t status = SvcOpenFile(p[0].value.u32, static_cast<const char*>(p[1].value.ptr),
                                          p[2].value.u32 ? kCreateMode : kReadMode, &file);
      // Stored whatever the status: the out parameter gets its type and value even on failure, and
      // file starts at 0 in case the open leaves it alone.
      SetVariantQword(&p[3], file);
      return status;
    }
    case PACKIO_READ:
      return SvcReadFile(VariantQword(p[0]), VariantQword(p[1]), p[2].value.u32, p[3].value.ptr);
    case PACKIO_WRITE:
      return SvcWriteFile(VariantQword(p[0]), VariantQword(p[1]), p[2].value.u32, p[3].value.ptr);
    case PACKIO_CLOSE:
      return SvcCloseFile(VariantQword(p[0]));
    case PACKIO_DELETE:
      return SvcDeleteFile(p[0].value.u32, static_cast<const char*>(p[1].value.ptr));
    case PACKIO_ALLOCATE_COMPRESSION: {
      uint64_t context = 0;
      const uint32_t status = SvcAllocateCompressionContext(&context);
      SetVariantQword(&p[0], context);
      return status;
    }
    case PACKIO_COMPRESS:
    case PACKIO_DECOMPRESS:
      return Code(operation, p);
    case PACKIO_RELEASE_COMPRESSION:
      return SvcReleaseCompressionContext(VariantQword(p[0]));
    // Nothing to do here, yet the answer must be SVC_OK, since any other result would end the
    // extraction.
    case PACKIO_BEFORE_EXTRACT:
    case PACKIO_AFTER_EXTRACT:
      return SVC_OK;
    default:
      return SVC_NOT_INITIALISED;
  }
}
