// Commands 56-60: object paths, mapping paths and display paths, macro
// expansion and the host on a display path.
#include <cstring>

#include "dtb/client/path.h"
#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/paths.h"
#include "sup/net/connection_buffer.h"
#include "sup/text/utf8_string.h"

namespace {

const uint32_t kHeader = sizeof(_tagSYSCMD_HDR);
// One byte more than a path buffer: TextOf passes kTextSize - 1 to its check as the limit and
// leaves the last byte for the terminator.
const uint32_t kTextSize = DTB_PATH_BUFFER_SIZE + 1;

// The alignment lets the raw bytes be used through the header pointer that path() returns.
struct PathBuffer {
  alignas(4) uint8_t bytes[DTB_PATH_BUFFER_SIZE];
  _tagDTBPATH_HDR* path() { return reinterpret_cast<_tagDTBPATH_HDR*>(bytes); }
};

// Grows the buffer when the reply is longer than the request, then copies
// the reply's data behind the header.
uint32_t PutReply(uint64_t connection, uint32_t length, _tagSYSCMD_HDR** packet, const void* first,
                  uint32_t firstLength, const void* second, uint32_t secondLength) {
  const uint32_t reply = kHeader + firstLength + secondLength;
  if (reply > length) {
    // The resize gets the address of the packet pointer, so the write position below is taken from
    // *packet only afterwards. Callers must pass data that lies outside the packet; those here
    // pass local buffers.
    if (uint32_t status = SvcResizeConnectionBuffer(connection, 0, reply, packet)) return status;
  }
  uint8_t* at = reinterpret_cast<uint8_t*>(*packet) + kHeader;
  memcpy(at, first, firstLength);
  // The test allows a null second part, which memcpy must not be given even for zero bytes.
  if (secondLength) memcpy(at + firstLength, second, secondLength);
  SvcSetCommandLength(*packet, reply);
  return 0;
}

// The text at offset, copied out before the reply overwrites it.
bool TextOf(const _tagSYSCMD_HDR* packet, uint32_t length, uint32_t offset, char* text) {
  if (!PrvTextInRequest(packet, length, offset, kTextSize - 1)) return false;
  Utf8ncpy(text, reinterpret_cast<const char*>(packet) + offset, kTextSize);
  return true;
}

}  // namespace

uint32_t PrvGetPathCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                           _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_GET_PATH))) return 36;
  const _tagDTBCMD_GET_PATH request = *reinterpret_cast<_tagDTBCMD_GET_PATH*>(packet);
  // The caller's options are checked as they arrived; DTB_CLIENT is added only in the call below.
  if (uint32_t status = DtbClsCheckValidOptions(request.options)) return status;
  PathBuffer built;
  uint32_t status = PrvRunRequest(connection, request.view, [&](_tagDTBREQUEST* r) {
    return DtbClsGetPathExEx(r, &request.objectId, &request.stopId, request.stopClassId,
                             request.options | DTB_CLIENT, built.path());
  });
  // The reply is set to empty before the status is looked at, so a failed request carries no data.
  // On success PutReply sets the real length.
  PrvSetReplyLength(packet, 0);
  if (status != 0) return status;
  return PutReply(connection, length, &packet, built.bytes, EntGetPathLength(built.path()), nullptr,
                  0);
}

uint32_t PrvMapPathCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                           _tagSYSCMD_HDR* packet) {
  const uint32_t at = offsetof(_tagDTBCMD_FIND_PATH, trailing);
  // The order matters: once the fixed part is known to be there, length - at cannot wrap below
  // zero, and the path is checked against exactly the bytes that remain before it is copied.
  if (!PrvRequestHolds(length, at) ||
      PrvEntCheckPath(reinterpret_cast<uint8_t*>(packet) + at, length - at) != 0)
    return 36;
  const _tagDTBCMD_FIND_PATH* request = reinterpret_cast<_tagDTBCMD_FIND_PATH*>(packet);
  PathBuffer asked;
  EntCopyPath(asked.path(), reinterpret_cast<const _tagDTBPATH_HDR*>(request->trailing),
              sizeof(asked.bytes));
  const uint32_t find = request->find;
  _tagGuid found = {};
  uint32_t status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
    return DtbClsMapPathToObjectIdEx(r, asked.path(), find, &found);
  });
  if (status == 0) reinterpret_cast<_tagDTBRPL_ID*>(packet)->objectId = found;
  // This length counts only the data, whereas the one PutReply hands to SvcSetCommandLength
  // includes the header.
  PrvSetReplyLength(packet, status == 0 ? sizeof(_tagGuid) : 0);
  return status;
}

uint32_t PrvPathFromDisplayCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet) {
  char text[kTextSize];
  // The trailing bytes hold display text here, while PrvMapPathCommand reads a binary path from
  // the same place in the same structure.
  if (!TextOf(packet, length, offsetof(_tagDTBCMD_FIND_PATH, trailing), text)) return 36;
  const _tagDTBCMD_FIND_PATH* request = reinterpret_cast<_tagDTBCMD_FIND_PATH*>(packet);
  const uint32_t find = request->find;
  PathBuffer parsed, built;
  _tagGuid found = {};
  uint32_t status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
    // Each step runs only if the one before gave 0. The path is rebuilt from the object found, not
    // returned as parsed, so it carries the names in the object records, and a leading macro is
    // replaced by the real components from the root down.
    uint32_t s = EntGetPathFromString(text, sizeof(parsed.bytes), parsed.path());
    if (s == 0) s = DtbClsMapPathToObjectIdEx(r, parsed.path(), find, &found);
    if (s == 0) s = DtbClsGetPath(r, &found, DTB_NO_STOP_CLASS, built.path());
    return s;
  });
  PrvSetReplyLength(packet, 0);
  if (status != 0) return status;
  // The reply is the object id followed directly by the path, of which only the used length is
  // sent, not the whole buffer.
  return PutReply(connection, length, &packet, &found, sizeof(found), built.bytes,
                  EntGetPathLength(built.path()));
}

uint32_t PrvExpandDisplayCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                 _tagSYSCMD_HDR* packet) {
  char text[kTextSize];
  if (!TextOf(packet, length, offsetof(_tagDTBCMD_VIEW_TEXT, text), text)) return 36;
  const uint64_t view = reinterpret_cast<_tagDTBCMD_VIEW_TEXT*>(packet)->view;
  char expanded[kTextSize];
  uint32_t status = PrvRunRequest(connection, view, [&](_tagDTBREQUEST* r) {
    // An expansion too long for the buffer still succeeds, with trailing names left off, so the
    // reply may hold a shortened path.
    return DtbClsExpandDisplayPath(r, text, sizeof(expanded), expanded);
  });
  PrvSetReplyLength(packet, 0);
  if (status != 0) return status;
  // The extra byte sends the terminator too: a text of 3 bytes makes 4 bytes of data.
  return PutReply(connection, length, &packet, expanded, Utf8bytes(expanded) + 1, nullptr, 0);
}

uint32_t PrvHostFromDisplayCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet) {
  char text[kTextSize];
  if (!TextOf(packet, length, offsetof(_tagDTBCMD_HOST_FROM_DISPLAY, text), text)) return 36;
  const uint64_t view = reinterpret_cast<_tagDTBCMD_HOST_FROM_DISPLAY*>(packet)->view;
  _tagGuid host = {};
  uint32_t status = PrvRunRequest(connection, view, [&](_tagDTBREQUEST* r) {
    return DtbClsDetermineHostObjectIdFromDisplayPath(r, text, &host);
  });
  // The id goes into the packet only on success; on failure the data length is 0.
  if (status == 0) reinterpret_cast<_tagDTBRPL_ID*>(packet)->objectId = host;
  PrvSetReplyLength(packet, status == 0 ? sizeof(_tagGuid) : 0);
  return status;
}
