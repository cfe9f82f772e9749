// The packets of the remote file commands 11-15 of the support service.
// Offsets count from the start of the packet; little-endian, fixed-width.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"

enum : uint32_t {
  SVC_REMOTE_PATH_SIZE = 4096,
  SVC_REMOTE_OPEN_LENGTH = 4148,
  SVC_REMOTE_OPEN_TICKET_LENGTH = 4168,
  SVC_REMOTE_READ_LENGTH = 64,
  SVC_REMOTE_CLOSE_LENGTH = 52,
  SVC_REMOTE_WRITE_HEADER = 64,
  SVC_REMOTE_HANDLE_REPLY = 52,  // open replies; a read reply's fixed part
  SVC_REMOTE_CLOSE_REPLY = 48,
  SVC_REMOTE_WRITE_REPLY = 53,
};

#pragma pack(push, 1)

// Command 11: (in) index, path; (out) the handle's low word at 48.
struct _tagSVC_RFI_OPEN {
  _tagSYSCMD_HDR header;
  uint32_t indexOrHandle;
  char path[SVC_REMOTE_PATH_SIZE];
};
static_assert(offsetof(_tagSVC_RFI_OPEN, path) == 52, "path at 52");
static_assert(sizeof(_tagSVC_RFI_OPEN) == SVC_REMOTE_OPEN_LENGTH, "open request size");

// Command 14: four words of the catalog ticket, then the mode and path.
struct _tagSVC_RFI_OPEN_TICKET {
  _tagSYSCMD_HDR header;
  uint32_t indexOrHandle;
  uint32_t ticketWords[4];  // ticket words 0, 2, 4, 5
  uint32_t mode;
  char path[SVC_REMOTE_PATH_SIZE];
};
static_assert(offsetof(_tagSVC_RFI_OPEN_TICKET, mode) == 68, "mode at 68");
static_assert(offsetof(_tagSVC_RFI_OPEN_TICKET, path) == 72, "path at 72");
static_assert(sizeof(_tagSVC_RFI_OPEN_TICKET) == SVC_REMOTE_OPEN_TICKET_LENGTH, "ticket size");

// Command 12: (in) handle, offset, length; (out) count at 48, data at 52.
// Command 15: (in) handle, offset, length, data at 64; (out) count at 48.
struct _tagSVC_RFI_TRANSFER {
  _tagSYSCMD_HDR header;
  uint32_t handleOrCount;
  uint64_t offset;
  uint32_t length;
};
static_assert(offsetof(_tagSVC_RFI_TRANSFER, offset) == 52, "offset at 52");
static_assert(offsetof(_tagSVC_RFI_TRANSFER, length) == 60, "length at 60");
static_assert(sizeof(_tagSVC_RFI_TRANSFER) == 64, "data at 64");

#pragma pack(pop)

// The FILE handle whose low word travels.
inline uint64_t PrvRemoteFileHandle(uint32_t low) { return uint64_t{0x30001} << 32 | low; }
