// The path calls that ask the catalog service (commands 56 to 60).
#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/client/path.h"
#include "dtb/client/view_frame.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Room for the path record that GetDisplayPath fetches, not for the text it produces.
const uint32_t kDisplayBufferSize = DTB_PATH_BUFFER_SIZE + 1;

// Command 56; the reply's path is checked and must fit size bytes.
uint32_t GetPath(uint64_t view, const _tagGuid* objectId, const _tagGuid* stopId,
                 uint32_t stopClassId, uint32_t options, uint32_t size, _tagDTBPATH_HDR* path) {
  // Tested before the view call, so a null argument sends nothing.
  if (!objectId || !path) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t status = command.Allocate(DTBCMD_GET_PATH, sizeof(_tagDTBCMD_GET_PATH));
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_GET_PATH>();
    request->view = record->serverView;
    request->objectId = *objectId;
    // Without a stop id the field is set to the invalid id, so the request has a defined value
    // there either way.
    if (stopId)
      request->stopId = *stopId;
    else
      EntInvalidateObjectId(&request->stopId);
    request->stopClassId = stopClassId;
    request->options = options;
    status = command.Submit();
    uint32_t payload = 0;
    if (status == 0) status = command.ReplyPayload(&payload);
    // The reply takes the place of the request in the command's buffer, so it is looked at only
    // after Submit.
    const uint8_t* reply = command.Bytes() + SYS_CMD_HEADER_LENGTH;
    // Must come before EntGetPathLength and the copy, since both rely on the dataLength that the
    // service sent.
    if (status == 0) status = PrvEntCheckPath(reply, payload);
    if (status != 0) return status;
    const auto* found = reinterpret_cast<const _tagDTBPATH_HDR*>(reply);
    // A path of exactly size bytes still fits. A longer one is refused as a whole, because a cut
    // record would keep a count and length that its bytes no longer match.
    if (EntGetPathLength(found) > size) {
      Msg(DTB_TRACE, "Dtb: Path of %lu bytes does not fit a buffer of %lu", EntGetPathLength(found),
          size);
      return uint32_t{SVC_TEXT_TOO_LONG};
    }
    EntCopyPath(path, found, size);
    return 0u;
  });
}

// Fetches the path as a record into a local buffer and turns it into text on the client. The
// caller's size limits only the text; the record is measured against the local buffer.
uint32_t GetDisplayPath(uint64_t view, const _tagGuid* objectId, const _tagGuid* stopId,
                        uint32_t stopClassId, uint32_t options, uint32_t size, char* text) {
  if (!text) return SVC_BAD_ARGUMENT;
  // The bytes are used as a path header, whose 32-bit fields need this alignment.
  alignas(4) uint8_t buffer[kDisplayBufferSize];
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  uint32_t status = GetPath(view, objectId, stopId, stopClassId, options, sizeof(buffer), path);
  if (status != 0) return status;
  return EntConvertToDisplayPath(path, 0, size, text);
}

}  // namespace

uint32_t EntGetPath(uint64_t view, const _tagGuid* objectId, uint32_t stopClassId, uint32_t size,
                    _tagDTBPATH_HDR* path) {
  return GetPath(view, objectId, nullptr, stopClassId, 0, size, path);
}

uint32_t EntGetDisplayPath(uint64_t view, const _tagGuid* objectId, uint32_t stopClassId,
                           uint32_t size, char* text) {
  return GetDisplayPath(view, objectId, nullptr, stopClassId, 0, size, text);
}

// Stops by id: the class field gets DTB_NO_STOP_CLASS, while the other forms send the caller's
// class and the invalid id.
uint32_t EntGetDisplayPathEx(uint64_t view, const _tagGuid* objectId, const _tagGuid* stopId,
                             uint32_t size, char* text) {
  return GetDisplayPath(view, objectId, stopId, DTB_NO_STOP_CLASS, 0, size, text);
}

// The one form here that passes options on; the others send 0.
uint32_t EntGetDisplayPathExEx(uint64_t view, const _tagGuid* objectId, uint32_t stopClassId,
                               uint32_t options, uint32_t size, char* text) {
  return GetDisplayPath(view, objectId, nullptr, stopClassId, options, size, text);
}

uint32_t EntMapPathToObjectIdEx(uint64_t view, const _tagDTBPATH_HDR* path, uint32_t find,
                                _tagGuid* objectId) {
  if (!path) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    // The caller's dataLength decides how many bytes are read and sent, so it must match the
    // memory behind path.
    uint32_t length = EntGetPathLength(path);
    uint32_t status =
        command.Allocate(DTBCMD_MAP_PATH, offsetof(_tagDTBCMD_FIND_PATH, trailing) + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_FIND_PATH>();
    request->view = record->serverView;
    request->find = find;
    memcpy(request->trailing, path, length);
    status = command.Submit();
    // The id is optional. With a null objectId the call only tells by its status whether the
    // service could map the path.
    if (status == 0 && objectId) status = command.ReplyId(objectId);
    return status;
  });
}

// Sends find as 0, whereas EntGetPathFromDisplayPath sends 1.
uint32_t EntMapPathToObjectId(uint64_t view, const _tagDTBPATH_HDR* path, _tagGuid* objectId) {
  return EntMapPathToObjectIdEx(view, path, 0, objectId);
}

// The text goes out with its NUL, and the reply holds an object id followed by a path. Both
// outputs are written only after the reply has passed every check, so a failure leaves them as
// they were.
uint32_t EntGetPathFromDisplayPathEx(uint64_t view, const char* text, uint32_t size, uint32_t find,
                                     _tagDTBPATH_HDR* path, _tagGuid* objectId) {
  if (!text || !path) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    // The NUL is counted because it is sent too: a text of 3 bytes makes a length of 4.
    uint32_t length = Utf8bytes(text) + 1;
    uint32_t status = command.Allocate(DTBCMD_PATH_FROM_DISPLAY,
                                       offsetof(_tagDTBCMD_FIND_PATH, trailing) + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_FIND_PATH>();
    request->view = record->serverView;
    request->find = find;
    memcpy(request->trailing, text, length);
    status = command.Submit();
    uint32_t payload = 0;
    if (status == 0) status = command.ReplyPayload(&payload);
    // Keeps the subtraction two lines below from wrapping: a payload of 10 bytes less the 16 of
    // the id would become a huge length and defeat the path check.
    if (status == 0 && payload < sizeof(_tagGuid)) status = SVC_BAD_ARGUMENT;
    const auto* reply = command.As<_tagDTBRPL_PATH_FROM_DISPLAY>();
    if (status == 0) status = PrvEntCheckPath(&reply->path, payload - sizeof(_tagGuid));
    if (status != 0) return status;
    if (EntGetPathLength(&reply->path) > size) return uint32_t{SVC_TEXT_TOO_LONG};
    EntCopyPath(path, &reply->path, size);
    if (objectId) *objectId = reply->objectId;
    return 0u;
  });
}

uint32_t EntGetPathFromDisplayPath(uint64_t view, const char* text, uint32_t size,
                                   _tagDTBPATH_HDR* path) {
  // Passes no place for the id, so the one in the reply is ignored.
  return EntGetPathFromDisplayPathEx(view, text, size, 1, path, nullptr);
}

uint32_t EntExpandDisplayPath(uint64_t view, const char* text, uint32_t size, char* out) {
  if (!text || !out) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t length = Utf8bytes(text) + 1;
    uint32_t status =
        command.Allocate(DTBCMD_EXPAND_DISPLAY, offsetof(_tagDTBCMD_VIEW_TEXT, text) + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_VIEW_TEXT>();
    request->view = record->serverView;
    memcpy(request->text, text, length);
    status = command.Submit();
    uint32_t payload = 0;
    if (status == 0) status = command.ReplyPayload(&payload);
    const char* expanded = reinterpret_cast<const char*>(command.Bytes() + SYS_CMD_HEADER_LENGTH);
    // The search is bound to the payload, so a text without a NUL in its reply is refused before
    // Utf8ncpy could read beyond it. An empty payload fails the same way.
    if (status == 0 && !memchr(expanded, 0, payload)) {
      Msg(DTB_TRACE, "Dtb: Expanded display path runs past its reply of %lu bytes", payload);
      status = SVC_BAD_ARGUMENT;
    }
    // A text too long for the caller's buffer is cut here, unlike a path record, which is refused
    // with 96.
    if (status == 0) Utf8ncpy(out, expanded, size);
    return status;
  });
}

uint32_t EntDetermineHostObjectIdFromDisplayPath(uint64_t view, const char* text,
                                                 _tagGuid* objectId) {
  if (!text || !objectId) return SVC_BAD_ARGUMENT;
  return PrvEntViewCall(view, [&](_tagENTVIEW* record, DtbCommand& command) {
    uint32_t length = Utf8bytes(text) + 1;
    uint32_t status = command.Allocate(DTBCMD_HOST_FROM_DISPLAY,
                                       offsetof(_tagDTBCMD_HOST_FROM_DISPLAY, text) + length);
    if (status != 0) return status;
    auto* request = command.As<_tagDTBCMD_HOST_FROM_DISPLAY>();
    // The view field of this request is filled with 32 bits, so only the low half of the server
    // view is sent.
    request->view = static_cast<uint32_t>(record->serverView);
    memcpy(request->text, text, length);
    status = command.Submit();
    // The id is taken from the reply only after a good status.
    if (status == 0) status = command.ReplyId(objectId);
    return status;
  });
}
