/*
 * Serves reads of any length from buffers whose sizes the service chooses. At most one buffer is
 * pending, with an offset to its first unused byte; Read fetches the next when it needs one and
 * GiveBack returns it once used up.
 */
#include "ods/dd/exc/restore_reader.h"

#include <cstring>

#include "ods/service/buffer_calls.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { kNoBuffer = 18 };

}  // namespace

uint32_t Ex2RestoreReader::Read(void* buffer, uint32_t size) {
  auto* to = static_cast<uint8_t*>(buffer);
  Msg(EXCHANGE_DETAIL, "EX2: Read [%ld] bytes from tape buffer", size);
  while (size > 0) {
    if (!pending_) {
      Msg(EXCHANGE_DETAIL, "EX2: Calling OdsClsWriteGetBuffer.");
      if (uint32_t status = OdsClsWriteGetBuffer_Trace(__FILE__, __LINE__, object_, &pending_)) {
        pending_ = nullptr;
        Msg(EXCHANGE, "EX2: OdsClsWriteGetBuffer return.");
        Msg(CRITICAL, "EX2: OdsClsWriteGetBuffer failed [%d]", status);
        return kNoBuffer;
      }
      pendingOffset_ = 0;
    }
    const uint32_t held = PrvDataHeader(pending_)->uncompressedSize;
    const uint32_t left = held > pendingOffset_ ? held - pendingOffset_ : 0;
    Msg(EXCHANGE_DETAIL, "EX2: Get [%d] bytes", left);
    // Only a buffer with bytes left over stays pending. With 100 bytes held and 60 used, a read of
    // 30 moves the offset to 90, while a read of 50 copies 40, returns the buffer and takes 10
    // from the next.
    if (left > size) {
      memcpy(to, PrvPayload(pending_) + pendingOffset_, size);
      pendingOffset_ += size;
      return 0;
    }
    memcpy(to, PrvPayload(pending_) + pendingOffset_, left);
    to += left;
    size -= left;
    GiveBack();
  }
  Msg(EXCHANGE_DETAIL, "EX2: Get all the data for the read");
  return 0;
}

// Calling it with nothing pending is harmless, so the destructor may follow an explicit call.
void Ex2RestoreReader::GiveBack() {
  if (!pending_) return;
  Msg(EXCHANGE_DETAIL, "EX2: Calling OdsClsWritePutBuffer.");
  OdsClsWritePutBuffer_Trace(__FILE__, __LINE__, object_, pending_);
  Msg(EXCHANGE_DETAIL, "EX2: OdsClsWritePutBuffer return.");
  pending_ = nullptr;
  pendingOffset_ = 0;
}
