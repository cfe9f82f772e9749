// Support command 2: the far end of the throughput test. The request's
// data is checked only when the sender asks for it, and the reply is sized
// to what the sender wants back.
#include <cstring>

#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/service/support_commands.h"
#include "sup/trace/trace.h"

uint32_t SvcTransferTestService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet) {
  if (packet == nullptr || length < SVC_SUP_TRANSFER_HEADER_LENGTH) return SVC_BAD_ARGUMENT;
  auto* test = reinterpret_cast<_tagSVC_SYS_TRANSFER*>(packet);
  const uint32_t n = test->requestLength;
  if (n > length - SVC_SUP_TRANSFER_HEADER_LENGTH) {
    Msg(SUP_EXC, "Sup: Transfer test request of %lu bytes claims %lu data bytes", length, n);
    return SVC_BAD_ARGUMENT;
  }
  if (n != 0 && test->fillFlag) {
    for (uint32_t i = 0; i < n; ++i)
      if (test->data[i] != test->requestFill) return SVC_SUP_TRANSFER_MISMATCH;
  }
  const uint32_t m = test->replyLength;
  if (m > 0xFFFFFFFFu - SVC_SUP_TRANSFER_HEADER_LENGTH) return SVC_BAD_ARGUMENT;
  const uint32_t status = SvcResizeConnectionBufferAndSetCommandLength_Trace(
      __FILE__, __LINE__, connection, 0, SVC_SUP_TRANSFER_HEADER_LENGTH + m, &packet);
  if (status != SVC_OK) return status;
  test = reinterpret_cast<_tagSVC_SYS_TRANSFER*>(packet);
  if (test->fillFlag) memset(test->data, test->replyFill, m);
  return SVC_OK;
}
