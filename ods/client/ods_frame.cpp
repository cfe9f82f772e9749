/*
 * Length checks and failure tracing shared by the calls of this service, so that a request is
 * sized before it is allocated and a reply is measured before its fields are read.
 */
#include "ods/client/ods_frame.h"

#include "sup/core/status.h"
#include "sup/trace/trace.h"

uint32_t PrvOdsCheckReply(const _tagSYSCMD_HDR* reply, uint32_t length) {
  if (reply->commandLength >= length) return 0;
  Msg(ODS_TRACE, "Ods: Reply to command %lu holds %lu bytes, expected %lu", reply->commandId,
      reply->commandLength, length);
  return SVC_BAD_ARGUMENT;
}

uint32_t PrvOdsPathRequestLength(uint32_t fixed, const _tagDTBPATH_HDR* path, uint32_t* length) {
  if (!path) return SVC_BAD_ARGUMENT;
  // Summed in 64 bits, because in 32 bits a dataLength near UINT32_MAX would wrap to a small total
  // and pass the check below.
  const uint64_t total = uint64_t{fixed} + sizeof(*path) + path->dataLength;
  if (total > UINT32_MAX) {
    Msg(ODS_TRACE, "Ods: Catalog path of %lu data bytes does not fit a command", path->dataLength);
    return SVC_BAD_ARGUMENT;
  }
  *length = static_cast<uint32_t>(total);
  return 0;
}

void PrvOdsTraceFailure(uint32_t command, uint32_t status) {
  Msg(ODS_TRACE, "Ods: Command %lu failed with %lu", command, status);
}
