// Handlers of the remote file commands and the clean-up of a gone
// connection's files.
#include "sup/file/remote_file_service.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"
#include "sup/file/remote_file_records.h"
#include "sup/net/connection_buffer.h"
#include "sup/service/ticket_login.h"
#include "sup/text/path_string.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

// Serves a peer's requests to open, read, write and close files on this machine. Each handler
// answers in the request's own packet, so it sets the reply length early and takes what it needs
// before reply data overwrites it. An opened file is owned by its connection and only the low word
// of its handle travels; the read, write and close handlers rebuild the handle and check that
// owner. When a connection from a peer goes away, the event handler closes the files it still
// owns, so it must be registered while the handlers are in use.
constexpr uint32_t kReadShareBoth = 13;  // read, share both, existing
constexpr uint32_t kConnectionGone = 0x3000F;
constexpr uint32_t kRemoteFileEvents = 0x30000;

bool AllowedIndex(uint32_t index) {
  return (index >= 1 && index <= 7) || index == 9 || (index >= 33 && index <= 38);
}

// The path at offset, when it ends within the command.
const char* BoundedPath(const _tagSYSCMD_HDR* packet, uint32_t length, uint32_t offset) {
  // Also keeps the subtraction below from wrapping when the command ends before the path.
  if (length <= offset) return nullptr;
  const char* path = reinterpret_cast<const char*>(packet) + offset;
  uint32_t room = length - offset;
  if (room > SVC_REMOTE_PATH_SIZE) room = SVC_REMOTE_PATH_SIZE;
  // The terminator must lie inside the command. With length 60 and offset 52 there are 8 bytes, so
  // a name of 7 characters passes and one of 8 does not.
  return memchr(path, 0, room) ? path : nullptr;
}

// Files that a peer may not read: the configuration (passwords and
// settings) and the key that unlocks the stored passwords.
bool Protected(const char* path) {
  return Utf8istr(path, "ktconfig.ini") || Utf8istr(path, "ktprofile.key");
}

// The colon test covers drive letters and stream names. The test for two dots looks at the text
// alone, so a plain name such as "a..b" is refused as well. Leading spaces are skipped so that
// they cannot hide a leading separator.
bool LeavesDirectory(const char* path) {
  if (strchr(path, ':') || strstr(path, "..")) return true;
  while (*path == ' ') ++path;
  return *path == '\\' || *path == '/';
}

// A link on the way could lead out of the directory.
bool ThroughLink(uint32_t index, const char* path) {
  // The copy is cut at each separator in turn: "a\b\c" is looked up as "a", "a\b" and "a\b\c".
  // Only backslashes split it, so the path must already have native separators.
  char prefix[SVC_REMOTE_PATH_SIZE];
  strcpy(prefix, path);
  for (size_t at = 0;; ++at) {
    const char c = prefix[at];
    if (c != '\\' && c != '\0') continue;
    prefix[at] = '\0';
    uint32_t attributes = 0;
    if (at > 0 && SvcGetEntryAttributes(index, prefix, &attributes) == SVC_OK &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
    if (c == '\0') return false;
    // Puts the separator back, so the next prefix again begins at the start of the path.
    prefix[at] = c;
  }
}

// Sets the reply length of a handler that keeps the packet in place.
void Reply(_tagSYSCMD_HDR* packet, uint32_t length) { packet->commandLength = length; }

// The caller may use *handle only after SVC_OK, because it is filled in before the owner is
// checked.
uint32_t OwnedHandle(uint64_t connection, uint32_t low, uint64_t* handle) {
  *handle = PrvRemoteFileHandle(low);
  return SvcCheckOwner(HANDLE_TYPE_FILE, *handle, HANDLE_TYPE_CONNECTION, connection);
}

uint32_t CloseOwned(uint32_t, uint64_t handle) {
  SvcCloseFile(handle);
  return SVC_OK;
}

// Opens the file for the connection and puts the handle's low word at
// reply.
uint32_t OpenOwned(uint64_t connection, uint32_t index, const char* path, uint32_t mode,
                   uint32_t* reply) {
  uint64_t handle = 0;
  uint32_t status = SvcOpenFile(index, path, mode, &handle);
  if (status != SVC_OK) return status;
  // Ownership is what later requests are checked against and what the clean-up searches by. If it
  // cannot be set, the file is closed here, since neither could reach it.
  status = SvcSetOwner(HANDLE_TYPE_FILE, handle, HANDLE_TYPE_CONNECTION, connection);
  if (status != SVC_OK) {
    SvcCloseFile(handle);
    return status;
  }
  *reply = static_cast<uint32_t>(handle);
  return SVC_OK;
}

void ConnectionEvent(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  // data[0] holds the connection and data[1] its direction.
  if (eventId != kConnectionGone || !data) return;
  if (data[1].value.u32 != 0) return;  // a connection of this process to a peer
  SvcEnumResourcesEx(HANDLE_TYPE_FILE, HANDLE_TYPE_CONNECTION, VariantQword(data[0]), CloseOwned);
}

}  // namespace

uint32_t SvcOpenFileService(_tagSYSINS*, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet) {
  _tagSVC_RFI_OPEN* open = reinterpret_cast<_tagSVC_RFI_OPEN*>(packet);
  // The index ends at byte 52. A shorter command gets 0, which AllowedIndex does not accept.
  const uint32_t index = length >= 52 ? open->indexOrHandle : 0;
  const char* given = BoundedPath(packet, length, offsetof(_tagSVC_RFI_OPEN, path));
  // Set before the checks, so a refusal also goes out with the fixed reply length. The tests use
  // the length parameter, which this does not change.
  Reply(packet, SVC_REMOTE_HANDLE_REPLY);
  if (!given) return SVC_BAD_ARGUMENT;
  if (!AllowedIndex(index)) return SVC_PATH_INDEX_NOT_ALLOWED;
  char path[SVC_REMOTE_PATH_SIZE];
  // Fits because BoundedPath found the terminator within SVC_REMOTE_PATH_SIZE bytes. The
  // conversion below then works on the copy and not on the packet.
  strcpy(path, given);
  if (LeavesDirectory(path) || Protected(path)) return SVC_BAD_ARGUMENT;
  // Must run before ThroughLink, which would not see a directory boundary written with a forward
  // slash.
  SvcConvertToNativePathSeperators(path);
  if (ThroughLink(index, path)) return SVC_BAD_ARGUMENT;
  // The reply goes into the field that held the index; the index was copied out first.
  return OpenOwned(connection, index, path, kReadShareBoth, &open->indexOrHandle);
}

uint32_t SvcOpenFileWithTicketService(_tagSYSINS*, uint64_t connection, uint32_t length,
                                      _tagSYSCMD_HDR* packet) {
  _tagSVC_RFI_OPEN_TICKET* open = reinterpret_cast<_tagSVC_RFI_OPEN_TICKET*>(packet);
  const char* given = BoundedPath(packet, length, offsetof(_tagSVC_RFI_OPEN_TICKET, path));
  Reply(packet, SVC_REMOTE_HANDLE_REPLY);
  // A path that was found also proves that the command reaches beyond byte 72, so the index, the
  // ticket words and the mode before it are present.
  if (!given) return SVC_BAD_ARGUMENT;
  _tagGuid node;
  uint32_t status = SvcGetNodeObjectId(&node);
  if (status != SVC_OK) return status;
  // The ticket must be accepted before the path is used to open anything; a refusal is traced with
  // the path as it was sent.
  status = PrvTicketLoginWords(open->ticketWords);
  if (status != SVC_OK) {
    Msg(CRITICAL, "Remote open of %s refused: the ticket does not authenticate (%e)", given,
        status);
    return status;
  }
  char path[SVC_REMOTE_PATH_SIZE];
  strcpy(path, given);
  SvcConvertToNativePathSeperators(path);
  return OpenOwned(connection, open->indexOrHandle, path, open->mode, &open->indexOrHandle);
}

uint32_t SvcReadFileService(_tagSYSINS*, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet) {
  _tagSVC_RFI_TRANSFER* read = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet);
  Reply(packet, SVC_REMOTE_HANDLE_REPLY);
  if (length < SVC_REMOTE_READ_LENGTH) return SVC_BAD_ARGUMENT;
  // The request fields are copied out because the resize may replace the packet and the file data,
  // from byte 52 on, overwrites the offset and length.
  const uint32_t low = read->handleOrCount;
  const uint64_t offset = read->offset;
  uint32_t count = read->length;
  // A refusal further down then reports 0 bytes and does not echo the handle.
  read->handleOrCount = 0;
  if (count > UINT32_MAX - SVC_REMOTE_HANDLE_REPLY) return SVC_BAD_ARGUMENT;
  uint64_t handle = 0;
  uint32_t status = OwnedHandle(connection, low, &handle);
  if (status != SVC_OK) return status;
  status = SvcResizeConnectionBuffer(connection, 0, SVC_REMOTE_HANDLE_REPLY + count, &packet);
  if (status != SVC_OK) return status;
  // The resize hands back the packet through its last argument, so the typed pointer has to be
  // derived again.
  read = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet);
  status = SvcReadFileEx(handle, offset, &count,
                         reinterpret_cast<uint8_t*>(packet) + SVC_REMOTE_HANDLE_REPLY);
  if (status != SVC_OK) count = 0;
  read->handleOrCount = count;
  // The reply shrinks to what was really read: 100 bytes give a length of 152, even if more were
  // requested.
  Reply(packet, SVC_REMOTE_HANDLE_REPLY + count);
  return status;
}

uint32_t SvcCloseFileService(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  const uint32_t low = reinterpret_cast<_tagSVC_RFI_OPEN*>(packet)->indexOrHandle;
  // The reply is the 48-byte header alone, with no handle or count behind it.
  Reply(packet, SVC_REMOTE_CLOSE_REPLY);
  if (length < SVC_REMOTE_CLOSE_LENGTH) return SVC_BAD_ARGUMENT;
  uint64_t handle = 0;
  uint32_t status = OwnedHandle(connection, low, &handle);
  if (status != SVC_OK) return status;
  return SvcCloseFile(handle);
}

uint32_t SvcWriteFileService(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet) {
  _tagSVC_RFI_TRANSFER* write = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet);
  // The first test guards the read of write->length, which ends at byte 64. The sum is made in 64
  // bits: a length of 0xFFFFFFF0 plus 64 would wrap to 48 in 32 bits and seem to fit.
  const bool whole = length >= SVC_REMOTE_WRITE_HEADER &&
                     uint64_t{SVC_REMOTE_WRITE_HEADER} + write->length <= length;
  const uint32_t low = whole ? write->handleOrCount : 0;
  uint32_t count = whole ? write->length : 0;
  Reply(packet, SVC_REMOTE_WRITE_REPLY);
  if (!whole) return SVC_BAD_ARGUMENT;
  // Clears the handle from the shared field, so a failed owner check reports 0 bytes written.
  write->handleOrCount = 0;
  uint64_t handle = 0;
  uint32_t status = OwnedHandle(connection, low, &handle);
  if (status != SVC_OK) return status;
  status = SvcWriteFileEx(handle, write->offset, &count,
                          reinterpret_cast<uint8_t*>(packet) + SVC_REMOTE_WRITE_HEADER);
  write->handleOrCount = count;
  return status;
}

uint32_t PrvInitRemoteFileInterface() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  return SvcAllocateEventHandler(ConnectionEvent, "Sup: Rfi event handler", 0, nullptr,
                                 kRemoteFileEvents, &glb->remoteFileEventHandler);
}

uint32_t PrvDeinitRemoteFileInterface() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The stored handler is cleared before its release, so a second call finds 0 and returns SVC_OK.
  const uint64_t handler = glb->remoteFileEventHandler;
  glb->remoteFileEventHandler = 0;
  return handler ? SvcReleaseEventHandler(handler) : SVC_OK;
}
