/*
 * Turns a reply shorter than the caller expects into a TQ::YError with code 36, before VamReply
 * hands out its fields; a longer reply passes.
 */
#include "ods++/client/vam_exchange.h"

#include <string>

#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

void VamCheckReplyLength(const _tagSYSCMD_HDR* reply, uint32_t length) {
  if (reply->commandLength >= length) return;
  const std::string info = "Reply to command " + std::to_string(reply->commandId) + " of " +
                           std::to_string(reply->commandLength) + " bytes, expected " +
                           std::to_string(length);
  TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "VamExchange", "VamReply", info.c_str());
}
