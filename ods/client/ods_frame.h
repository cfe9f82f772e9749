// One command of the object data stream service on a connection:
// SvcAllocateCommand (the connection stays locked), the request filled
// through the typed packet, SvcSubmitRequest, the reply's fields read,
// SvcReleaseCommand. Out-parameters are written only when the exchange
// succeeded and the reply is long enough to hold them.
#pragma once

#include <cstdint>

#include "ods/client/ods_commands.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"

// 0 when the reply holds at least length bytes, else 36 (traced).
uint32_t PrvOdsCheckReply(const _tagSYSCMD_HDR* reply, uint32_t length);
// fixed + the whole path, in *length; 36 for a missing path or a length
// beyond 32 bits.
uint32_t PrvOdsPathRequestLength(uint32_t fixed, const _tagDTBPATH_HDR* path, uint32_t* length);
// Traces a failed command once, where the frame sees it.
void PrvOdsTraceFailure(uint32_t command, uint32_t status);

// fill(T*) fills the request; read(const T*) copies the reply's fields and
// runs only after a successful exchange whose reply holds replyLength bytes.
// Returns the allocation's, the submit's or the reply check's status.
template <typename T, typename Fill, typename Read>
uint32_t PrvOdsCall(uint64_t connection, uint32_t command, uint32_t length, uint32_t replyLength,
                    Fill fill, Read read) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(connection, ODS_SERVICE_ID, command, length, &packet);
  if (status != 0) {
    PrvOdsTraceFailure(command, status);
    return status;
  }
  fill(reinterpret_cast<T*>(packet));
  status = SvcSubmitRequest(connection, &packet);
  if (status == 0) status = PrvOdsCheckReply(packet, replyLength);
  if (status == 0)
    read(reinterpret_cast<const T*>(packet));
  else
    PrvOdsTraceFailure(command, status);
  SvcReleaseCommand(connection);
  return status;
}

// A command without reply fields.
template <typename T, typename Fill>
uint32_t PrvOdsCall(uint64_t connection, uint32_t command, uint32_t length, Fill fill) {
  return PrvOdsCall<T>(connection, command, length, SYS_CMD_HEADER_LENGTH, fill, [](const T*) {});
}
