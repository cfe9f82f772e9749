// What every catalog command handler shares: the checks of a request
// against its layout before any field is read, running the operation
// through a request under the catalog lock, and object replies.
#pragma once

#include <cstdint>

#include "dtb/service/get_object.h"
#include "dtb/service/requests.h"
#include "dtb/service/service_state.h"
#include "sup/net/command_packet.h"

// True when a request of length bytes holds the fixed fields (fixed bytes).
bool PrvRequestHolds(uint32_t length, uint32_t fixed);
// True when a NUL ends the text at offset within the request and within
// limit bytes of text.
bool PrvTextInRequest(const _tagSYSCMD_HDR* packet, uint32_t length, uint32_t offset,
                      uint32_t limit);
// The object record at offset, copied whole (a name of at most 1768
// bytes, inside the request); false when it does not fit.
bool PrvObjectFromRequest(const _tagSYSCMD_HDR* packet, uint32_t length, uint32_t offset,
                          _tagDTBOBJECT_WHOLE* object);
// Writes the record at the reply's start, its name cut to 255 bytes at a
// character boundary; returns its length on the wire.
uint32_t PrvPutObjectReply(_tagSYSCMD_HDR* packet, _tagDTBOBJECT_WHOLE* object);
// The reply's data length after the 48-byte header.
inline void PrvSetReplyLength(_tagSYSCMD_HDR* packet, uint32_t data) {
  SvcSetCommandLength(packet, sizeof(_tagSYSCMD_HDR) + data);
}

// A failure answered with the header alone.
inline uint32_t PrvFailWithHeader(_tagSYSCMD_HDR* packet, uint32_t status) {
  PrvSetReplyLength(packet, 0);
  return status;
}

// Runs operation(request) for the connection on the view under the
// catalog lock; the commit's failure fails a successful operation.
template <typename Operation>
uint32_t PrvRunRequest(uint64_t connection, uint64_t view, Operation operation) {
  _tagDTBREQUEST request;
  uint32_t status = DtbClsGetRequest(connection, view, &request);
  if (status != 0) return status;
  PrvLockCatalog();
  status = operation(&request);
  uint32_t commit = PrvUnlockCatalog();
  DtbClsPutRequest(&request);
  return status ? status : commit;
}
