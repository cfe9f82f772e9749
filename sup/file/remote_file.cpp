// The remote file client commands.
#include "sup/file/remote_file.h"

#include <cstring>

#include "sup/core/status.h"
#include "sup/file/remote_file_records.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/net/support_exchange.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"

namespace {

// Turns file calls into request packets for a peer and checks the replies before handing anything
// back. Arguments are tested and outputs cleared first, so a bad path or length never reaches the
// connection and a failed call leaves a zero handle or count. PrvSupportExchange then takes two
// lambdas, one that fills the request and one that reads the reply. An open yields the 32-bit
// handle value that the later read, write and close calls must pass back.
uint32_t CopyPath(const char* path, char* out) {
  if (!path) return SVC_BAD_ARGUMENT;
  const size_t length = strlen(path);
  // The limit counts the terminator: 4095 characters fit and 4096 do not.
  if (length >= SVC_REMOTE_PATH_SIZE) return SVC_TEXT_TOO_LONG;
  memcpy(out, path, length + 1);
  return SVC_OK;
}

uint32_t TakeHandle(_tagSYSCMD_HDR* packet, uint64_t* remoteHandle) {
  // The handle sits at offset 48 and takes 4 bytes, so a reply shorter than 52 bytes does not
  // contain one.
  if (packet->commandLength < SVC_REMOTE_HANDLE_REPLY) return SVC_BAD_ARGUMENT;
  *remoteHandle = reinterpret_cast<_tagSVC_RFI_OPEN*>(packet)->indexOrHandle;
  return SVC_OK;
}

}  // namespace

uint32_t PrvRemoteOpenFile(uint64_t connection, uint32_t index, const char* path,
                           uint64_t* remoteHandle) {
  if (!remoteHandle) return SVC_BAD_ARGUMENT;
  *remoteHandle = 0;
  char copy[SVC_REMOTE_PATH_SIZE];
  uint32_t status = CopyPath(path, copy);
  if (status != SVC_OK) return status;
  return PrvSupportExchange(
      connection, SVC_SUP_COMMAND_OPEN_FILE, SVC_REMOTE_OPEN_LENGTH,
      [&](_tagSYSCMD_HDR* packet) {
        _tagSVC_RFI_OPEN* open = reinterpret_cast<_tagSVC_RFI_OPEN*>(packet);
        open->indexOrHandle = index;
        // The request has a fixed length that covers the entire path field, so the bytes after the
        // text are cleared to keep old buffer contents from travelling with it.
        memset(open->path, 0, sizeof(open->path));
        strcpy(open->path, copy);
      },
      [&](_tagSYSCMD_HDR* packet) { return TakeHandle(packet, remoteHandle); });
}

uint32_t PrvRemoteOpenFileWithTicket(uint64_t connection, uint32_t index,
                                     const uint32_t ticketWords[4], uint32_t mode, const char* path,
                                     uint64_t* remoteHandle) {
  if (!remoteHandle || !ticketWords) return SVC_BAD_ARGUMENT;
  *remoteHandle = 0;
  char copy[SVC_REMOTE_PATH_SIZE];
  uint32_t status = CopyPath(path, copy);
  if (status != SVC_OK) return status;
  return PrvSupportExchange(
      connection, SVC_SUP_COMMAND_OPEN_FILE_TICKET, SVC_REMOTE_OPEN_TICKET_LENGTH,
      [&](_tagSYSCMD_HDR* packet) {
        _tagSVC_RFI_OPEN_TICKET* open = reinterpret_cast<_tagSVC_RFI_OPEN_TICKET*>(packet);
        open->indexOrHandle = index;
        // The size comes from the packet's array, 16 bytes; the parameter is only a pointer, and
        // its sizeof would give the pointer's size.
        memcpy(open->ticketWords, ticketWords, sizeof(open->ticketWords));
        open->mode = mode;
        memset(open->path, 0, sizeof(open->path));
        strcpy(open->path, copy);
      },
      [&](_tagSYSCMD_HDR* packet) { return TakeHandle(packet, remoteHandle); });
}

uint32_t PrvRemoteReadFile(uint64_t connection, uint64_t remoteHandle, uint64_t offset,
                           uint32_t* length, void* buffer) {
  // A null buffer is accepted only together with a length of 0.
  if (!length || (!buffer && *length)) return SVC_BAD_ARGUMENT;
  // The request size is kept because *length now turns into the result, which stays 0 unless a
  // valid reply arrives.
  const uint32_t wanted = *length;
  *length = 0;
  return PrvSupportExchange(
      connection, SVC_SUP_COMMAND_READ_FILE, SVC_REMOTE_READ_LENGTH,
      [&](_tagSYSCMD_HDR* packet) {
        _tagSVC_RFI_TRANSFER* read = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet);
        // The packet has room for the low half only; the open calls return a value whose high half
        // is 0, so nothing is lost.
        read->handleOrCount = static_cast<uint32_t>(remoteHandle);
        read->offset = offset;
        read->length = wanted;
      },
      [&](_tagSYSCMD_HDR* packet) {
        // This test must come first, as the unsigned subtraction below would wrap for a shorter
        // reply.
        if (packet->commandLength < SVC_REMOTE_HANDLE_REPLY) return uint32_t{SVC_BAD_ARGUMENT};
        const uint32_t count = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet)->handleOrCount;
        // The count must fit both the caller's buffer and the reply. If 100 bytes were wanted and
        // the reply is 132 bytes long, it carries 80, so a count of 90 is refused.
        if (count > wanted || count > packet->commandLength - SVC_REMOTE_HANDLE_REPLY)
          return uint32_t{SVC_BAD_ARGUMENT};
        memcpy(buffer, reinterpret_cast<uint8_t*>(packet) + SVC_REMOTE_HANDLE_REPLY, count);
        *length = count;
        return uint32_t{SVC_OK};
      });
}

// The reply has no field the caller needs, so its lambda accepts any; failures come from the
// exchange itself.
uint32_t PrvRemoteCloseFile(uint64_t connection, uint64_t remoteHandle) {
  return PrvSupportExchange(
      connection, SVC_SUP_COMMAND_CLOSE_FILE, SVC_REMOTE_CLOSE_LENGTH,
      [&](_tagSYSCMD_HDR* packet) {
        reinterpret_cast<_tagSVC_RFI_OPEN*>(packet)->indexOrHandle =
            static_cast<uint32_t>(remoteHandle);
      },
      [](_tagSYSCMD_HDR*) { return uint32_t{SVC_OK}; });
}

uint32_t PrvRemoteWriteFile(uint64_t connection, uint64_t remoteHandle, uint64_t offset,
                            uint32_t* length, const void* buffer) {
  if (!length || (!buffer && *length)) return SVC_BAD_ARGUMENT;
  const uint32_t count = *length;
  *length = 0;
  // Keeps header plus data within 32 bits: the largest count is 4294967231, and one more would
  // wrap the command length to 0.
  if (count > UINT32_MAX - SVC_REMOTE_WRITE_HEADER) return SVC_BAD_ARGUMENT;
  return PrvSupportExchange(
      connection, SVC_SUP_COMMAND_WRITE_FILE, SVC_REMOTE_WRITE_HEADER + count,
      [&](_tagSYSCMD_HDR* packet) {
        _tagSVC_RFI_TRANSFER* write = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet);
        write->handleOrCount = static_cast<uint32_t>(remoteHandle);
        write->offset = offset;
        write->length = count;
        memcpy(reinterpret_cast<uint8_t*>(packet) + SVC_REMOTE_WRITE_HEADER, buffer, count);
      },
      [&](_tagSYSCMD_HDR* packet) {
        if (packet->commandLength < SVC_REMOTE_HANDLE_REPLY) return uint32_t{SVC_BAD_ARGUMENT};
        const uint32_t written = reinterpret_cast<_tagSVC_RFI_TRANSFER*>(packet)->handleOrCount;
        // A smaller count is passed on as a short write, so callers must compare *length with what
        // they asked for.
        if (written > count) return uint32_t{SVC_BAD_ARGUMENT};
        *length = written;
        return uint32_t{SVC_OK};
      });
}
