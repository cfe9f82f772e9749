// The command set of the support service (service 0x30000000): the command
// ids and, for each command with data, its packet as one record (header
// first, request and reply views of the same bytes in unions). Offsets
// count from the start of the packet; every record is little-endian and
// fixed-width.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/address_text.h"
#include "sup/net/command_packet.h"
#include "sup/service/instance.h"

enum : uint32_t {
  SVC_SUP_COMMAND_TRANSFER = 2,
  SVC_SUP_COMMAND_CONFIGURE_INSTANCE = 7,
  SVC_SUP_COMMAND_MESSAGE_MASK = 9,
  SVC_SUP_COMMAND_OPEN_FILE = 11,
  SVC_SUP_COMMAND_READ_FILE = 12,
  SVC_SUP_COMMAND_CLOSE_FILE = 13,
  SVC_SUP_COMMAND_OPEN_FILE_TICKET = 14,
  SVC_SUP_COMMAND_WRITE_FILE = 15,
  SVC_SUP_COMMAND_SHELL_START = 16,
  SVC_SUP_COMMAND_SHELL_COMPLETED = 17,
  SVC_SUP_COMMAND_SHELL_KILL = 18,
  SVC_SUP_COMMAND_SHELL_RELEASE = 19,
  SVC_SUP_COMMAND_SHELL_RETURN_CODE = 20,
  SVC_SUP_COMMAND_SHELL_DETACH = 21,
  SVC_SUP_COMMAND_EXPORT_LOG = 22,
  SVC_SUP_COMMAND_RELEASE_LOG = 23,
  SVC_SUP_COMMAND_SESSION_INFO = 24,
  SVC_SUP_COMMAND_NEW_ADDRESSES = 29,
  SVC_SUP_COMMAND_WMI_ALLOCATE = 30,
  SVC_SUP_COMMAND_WMI_UPDATE = 31,
  SVC_SUP_COMMAND_PROXY_REGISTER = 32,
  SVC_SUP_COMMAND_PROXY_PAIR = 33,
  SVC_SUP_COMMAND_SESSION_ADDRESSES = 34,
  SVC_SUP_COMMAND_DR_MODE = 35,
  SVC_SUP_COMMAND_LOG_PATH = 36,
  SVC_SUP_COMMAND_CREATE_DUMP = 37,

  SVC_SUP_MESSAGE_MASK_GET = 1,
  SVC_SUP_MESSAGE_MASK_SET = 2,
  SVC_SUP_MESSAGE_MASK_TEXT = 1024,
  SVC_SUP_MESSAGE_MASK_LENGTH = 1076,
  SVC_SUP_TRANSFER_HEADER_LENGTH = 60,
  SVC_SUP_TRANSFER_MISMATCH = 87,  // a request byte differs from the fill byte
  SVC_SUP_DR_MODE_LENGTH = 52,
  SVC_SUP_DUMP_SOURCE_NAME = 64,
  SVC_SUP_DUMP_PATH = 4096,
  SVC_SUP_DUMP_REPLY_LENGTH = 4148,
  SVC_SUP_PATH_TEXT = 4096,
  SVC_SUP_CONFIGURE_HEAD = 332,
  SVC_SUP_SESSION_RECORD = 408,
  SVC_SUP_SESSION_LIST_HEAD = 52,
  SVC_SUP_NEW_ADDRESSES_HEAD = 308,
  SVC_SUP_PROXY_PAIR_LENGTH = 88,
  SVC_SUP_SESSION_ADDRESSES_REQUEST = 56,
  SVC_SUP_NOT_FROM_PEER = 99,     // command 7 over a peer's connection
  SVC_PROXY_NOT_REGISTERED = 44,  // no proxy registration, or no agent at the address
};

#pragma pack(push, 1)

// Command 2, the throughput test: the request carries n data bytes, the
// reply m; with the fill flag the request bytes are checked against the
// request fill byte and the reply bytes set to the reply fill byte.
struct _tagSVC_SYS_TRANSFER {
  _tagSYSCMD_HDR header;
  uint32_t requestLength;
  uint32_t replyLength;
  uint8_t requestFill;
  uint8_t replyFill;
  uint8_t fillFlag;
  uint8_t reserved;
  uint8_t data[1];
};
static_assert(offsetof(_tagSVC_SYS_TRANSFER, requestLength) == 48, "n at 48");
static_assert(offsetof(_tagSVC_SYS_TRANSFER, replyLength) == 52, "m at 52");
static_assert(offsetof(_tagSVC_SYS_TRANSFER, requestFill) == 56, "request fill at 56");
static_assert(offsetof(_tagSVC_SYS_TRANSFER, fillFlag) == 58, "fill flag at 58");
static_assert(offsetof(_tagSVC_SYS_TRANSFER, data) == 60, "data at 60");

// Command 7: the configuration of a driver instance, passed through to
// its driver; the words, text and data mean what that driver says.
struct _tagSVC_SYS_CONFIGURE_INSTANCE {
  _tagSYSCMD_HDR header;
  uint32_t operation;  // 1 get, 2 set
  uint64_t instance;
  uint32_t thirdWord;
  uint32_t firstWord;
  uint32_t secondWord;
  uint32_t fourthWord;
  char text[256];
  uint8_t data[1];
};
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, instance) == 52, "instance at 52");
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, thirdWord) == 60, "third word at 60");
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, firstWord) == 64, "first word at 64");
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, secondWord) == 68, "second word at 68");
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, fourthWord) == 72, "fourth word at 72");
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, text) == 76, "text at 76");
static_assert(offsetof(_tagSVC_SYS_CONFIGURE_INSTANCE, data) == SVC_SUP_CONFIGURE_HEAD,
              "data at 332");

// One session of command 24's reply.
struct _tagSVC_SYS_SESSION_INFO {
  _tagGuid sessionId;
  _tagGuid peerSessionId;
  uint64_t creationTime;  // seconds since 1970
  uint64_t session;
  char peerHostName[256];
  _tagSYSADR address;
  _tagGuid peerNodeId;
  uint32_t peerMode;
  uint32_t zero;
  uint32_t health;
  uint32_t type;
  uint64_t bytesSent;
  uint64_t bytesReceived;
  uint32_t outgoingCount;
  uint32_t incomingCount;
  uint32_t repairCount;
  uint32_t idleSeconds;  // 0 while a connection uses the session
};
static_assert(sizeof(_tagSVC_SYS_SESSION_INFO) == SVC_SUP_SESSION_RECORD, "record is 408 bytes");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, creationTime) == 32, "creation at 32");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, peerHostName) == 48, "host name at 48");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, address) == 304, "address at 304");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, peerNodeId) == 344, "node id at 344");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, health) == 368, "health at 368");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, bytesSent) == 376, "bytes sent at 376");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, outgoingCount) == 392, "outgoing at 392");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, repairCount) == 400, "repairs at 400");
static_assert(offsetof(_tagSVC_SYS_SESSION_INFO, idleSeconds) == 404, "idle at 404");

// Command 24's reply (the request is the header alone).
struct _tagSVC_SYS_SESSION_LIST {
  _tagSYSCMD_HDR header;
  uint32_t count;
  _tagSVC_SYS_SESSION_INFO records[1];
};
static_assert(offsetof(_tagSVC_SYS_SESSION_LIST, records) == 52, "records at 52");

// Command 29: the sender's name, capability word and addresses.
struct _tagSVC_SYS_NEW_ADDRESSES {
  _tagSYSCMD_HDR header;
  char hostName[256];
  uint32_t capabilities;
  _tagSYSADR addresses[1];
};
static_assert(offsetof(_tagSVC_SYS_NEW_ADDRESSES, capabilities) == 304, "capability at 304");
static_assert(offsetof(_tagSVC_SYS_NEW_ADDRESSES, addresses) == SVC_SUP_NEW_ADDRESSES_HEAD,
              "addresses at 308");

// Command 33: pair with the agent at this address (its port is ignored).
struct _tagSVC_SYS_PROXY_PAIR {
  _tagSYSCMD_HDR header;
  _tagSYSADR target;
};
static_assert(sizeof(_tagSVC_SYS_PROXY_PAIR) == SVC_SUP_PROXY_PAIR_LENGTH, "pairing is 88 bytes");

// Command 34 (sent to other peers; this service does not serve it).
struct _tagSVC_SYS_SESSION_ADDRESSES {
  _tagSYSCMD_HDR header;
  uint32_t count;
  union {
    uint32_t reserved;  // the request's 56 bytes
    _tagSYSADR addresses[1];
  };
};
static_assert(offsetof(_tagSVC_SYS_SESSION_ADDRESSES, addresses) == 52, "addresses at 52");
static_assert(SVC_SUP_SESSION_ADDRESSES_REQUEST == 56, "request is 56 bytes");

// Command 9: get or set the enabled trace masks.
struct _tagSVC_SYS_GETSET_MSG_MASK {
  _tagSYSCMD_HDR header;
  uint32_t operation;
  char masks[SVC_SUP_MESSAGE_MASK_TEXT];
};
static_assert(offsetof(_tagSVC_SYS_GETSET_MSG_MASK, operation) == 48, "operation at 48");
static_assert(offsetof(_tagSVC_SYS_GETSET_MSG_MASK, masks) == 52, "mask text at 52");
static_assert(sizeof(_tagSVC_SYS_GETSET_MSG_MASK) == 1076, "mask record is 1076 bytes");

// Command 11: open for reading (sent 4148 bytes, reply 52).
struct _tagSVC_SYS_OPEN_FILE {
  _tagSYSCMD_HDR header;
  uint32_t indexOrHandle;  // (in) path-map index, (out) file handle low word
  char path[SVC_SUP_PATH_TEXT];
};
static_assert(offsetof(_tagSVC_SYS_OPEN_FILE, path) == 52, "path at 52");
static_assert(sizeof(_tagSVC_SYS_OPEN_FILE) == 4148, "open request is 4148 bytes");

// Command 12: read (sent 64 bytes; reply 52 + k with the data at 52).
struct _tagSVC_SYS_READ_FILE {
  _tagSYSCMD_HDR header;
  uint32_t handleOrLength;  // (in) handle low word, (out) bytes read
  union {
    struct {
      uint64_t offset;
      uint32_t wanted;
    } request;
    uint8_t data[12];
  };
};
static_assert(offsetof(_tagSVC_SYS_READ_FILE, request.offset) == 52, "offset at 52");
static_assert(offsetof(_tagSVC_SYS_READ_FILE, request.wanted) == 60, "length at 60");
static_assert(sizeof(_tagSVC_SYS_READ_FILE) == 64, "read request is 64 bytes");

// Command 13: close (sent 52 bytes, reply 48).
struct _tagSVC_SYS_CLOSE_FILE {
  _tagSYSCMD_HDR header;
  uint32_t handle;
};
static_assert(sizeof(_tagSVC_SYS_CLOSE_FILE) == 52, "close request is 52 bytes");

// Command 14: open with four words of a catalog ticket (sent 4168, reply 52).
struct _tagSVC_SYS_OPEN_FILE_TICKET {
  _tagSYSCMD_HDR header;
  uint32_t indexOrHandle;
  uint32_t ticket[4];  // words 0, 2, 4 and 5
  uint32_t mode;
  char path[SVC_SUP_PATH_TEXT];
};
static_assert(offsetof(_tagSVC_SYS_OPEN_FILE_TICKET, ticket) == 52, "ticket at 52");
static_assert(offsetof(_tagSVC_SYS_OPEN_FILE_TICKET, mode) == 68, "mode at 68");
static_assert(offsetof(_tagSVC_SYS_OPEN_FILE_TICKET, path) == 72, "path at 72");
static_assert(sizeof(_tagSVC_SYS_OPEN_FILE_TICKET) == 4168, "ticket open is 4168 bytes");

// Command 15: write (sent 64 + n, reply 53).
struct _tagSVC_SYS_WRITE_FILE {
  _tagSYSCMD_HDR header;
  uint32_t handleOrLength;  // (in) handle low word, (out) bytes written
  uint64_t offset;
  uint32_t length;
  uint8_t data[1];
};
static_assert(offsetof(_tagSVC_SYS_WRITE_FILE, offset) == 52, "offset at 52");
static_assert(offsetof(_tagSVC_SYS_WRITE_FILE, length) == 60, "length at 60");
static_assert(offsetof(_tagSVC_SYS_WRITE_FILE, data) == 64, "data at 64");

// Command 16: start a shell command (sent 80 + text + 1, reply 52).
struct _tagSVC_SYS_SHELL_START {
  _tagSYSCMD_HDR header;
  uint32_t ticket[4];  // words 0, 2, 4 and 5; (out) handle low word at 48
  uint32_t pathIndex;
  uint32_t showMode;
  uint32_t waitTime;
  uint32_t detach;
  char commandLine[1];
};
static_assert(offsetof(_tagSVC_SYS_SHELL_START, pathIndex) == 64, "path index at 64");
static_assert(offsetof(_tagSVC_SYS_SHELL_START, detach) == 76, "detach flag at 76");
static_assert(offsetof(_tagSVC_SYS_SHELL_START, commandLine) == 80, "command line at 80");

// Commands 17-21: one shell command by handle (sent 52; the completed flag
// or the exit code comes back at 48).
struct _tagSVC_SYS_SHELL_HANDLE {
  _tagSYSCMD_HDR header;
  uint32_t handleOrResult;
};
static_assert(sizeof(_tagSVC_SYS_SHELL_HANDLE) == 52, "shell handle record is 52 bytes");

// Commands 22 and 23 carry no data.
struct _tagSVC_SYS_EXPORT_LOG {
  _tagSYSCMD_HDR header;
};
struct _tagSVC_SYS_RELEASE_LOG {
  _tagSYSCMD_HDR header;
};
static_assert(sizeof(_tagSVC_SYS_EXPORT_LOG) == 48, "export request is the header");

// Command 30: allocate a WMI monitor (sent 77 + n, reply 56).
struct _tagSVC_SYS_WMI_MONITOR_ALLOCATE {
  _tagSYSCMD_HDR header;
  union {
    uint8_t ticket[24];  // (in) the sender's catalog ticket
    uint64_t handle;     // (out) the monitor's handle
  };
  uint32_t interval;
  char xml[1];
};
static_assert(offsetof(_tagSVC_SYS_WMI_MONITOR_ALLOCATE, interval) == 72, "interval at 72");
static_assert(offsetof(_tagSVC_SYS_WMI_MONITOR_ALLOCATE, xml) == 76, "XML text at 76");

// Command 31: sample a WMI monitor (sent 56; reply 49 + the text).
struct _tagSVC_SYS_WMI_MONITOR_UPDATE {
  _tagSYSCMD_HDR header;
  union {
    uint64_t handle;
    char xml[8];
  };
};
static_assert(sizeof(_tagSVC_SYS_WMI_MONITOR_UPDATE) == 56, "sample request is 56 bytes");

// Command 35: whether the process started in disaster-recovery mode.
struct _tagSVC_SYS_GET_DR_MODE_STATUS {
  _tagSYSCMD_HDR header;
  uint32_t drMode;
};
static_assert(sizeof(_tagSVC_SYS_GET_DR_MODE_STATUS) == SVC_SUP_DR_MODE_LENGTH, "DR reply");

// Command 36: the trace directory (reply 48 + its length + 1).
struct _tagSVC_SYS_GET_LOG_PATH {
  _tagSYSCMD_HDR header;
  char path[SVC_SUP_PATH_TEXT];
};
static_assert(offsetof(_tagSVC_SYS_GET_LOG_PATH, path) == 48, "directory at 48");

// Command 37: dump trigger settings in, dump-taken flag and path out.
struct _tagSVC_SYS_CREATE_DUMP {
  _tagSYSCMD_HDR header;
  union {
    struct {
      uint32_t flags;
      uint32_t line;
      uint32_t ccode;
      uint32_t once;
      char sourceFile[SVC_SUP_DUMP_SOURCE_NAME];
      char path[SVC_SUP_DUMP_PATH];
    } request;
    struct {
      uint32_t dumped;
      char path[SVC_SUP_DUMP_PATH];
    } reply;
  };
};
static_assert(offsetof(_tagSVC_SYS_CREATE_DUMP, request.line) == 52, "line at 52");
static_assert(offsetof(_tagSVC_SYS_CREATE_DUMP, request.ccode) == 56, "status code at 56");
static_assert(offsetof(_tagSVC_SYS_CREATE_DUMP, request.once) == 60, "dump once at 60");
static_assert(offsetof(_tagSVC_SYS_CREATE_DUMP, request.sourceFile) == 64, "source at 64");
static_assert(offsetof(_tagSVC_SYS_CREATE_DUMP, request.path) == 128, "dump path at 128");
static_assert(offsetof(_tagSVC_SYS_CREATE_DUMP, reply.path) == 52, "reply path at 52");
static_assert(sizeof(_tagSVC_SYS_CREATE_DUMP) == 4224, "dump request is 4224 bytes");

#pragma pack(pop)

// Handler of command 2 (function layer): with the fill flag and n > 0
// every request byte must be the request fill byte (else 87); the packet
// grows to 60 + m and commandLength becomes 60 + m, the reply bytes set to
// the reply fill byte when the flag is set. 36 for a packet shorter than
// 60 bytes or whose n overruns it; the resize's status.
SVCAPI uint32_t SvcTransferTestService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                       _tagSYSCMD_HDR* packet);

// Handler of command 7: IOCMD_CONFIG to the instance at offset 52 with
// the operation, the first and second words, the data, the text, the third
// and fourth words; the driver's result. 99 on a connection that is not a
// local-instance one (the driver is not called); 36 below 332 bytes.
SVCAPI uint32_t PrvConfigureInstanceService(_tagSYSINS* instance, uint64_t connection,
                                            uint32_t length, _tagSYSCMD_HDR* packet);
// Handler of command 24: the count and one record per pinned session;
// only the requesting connection's session carries its session ids. A
// failed growth keeps the records so far and is the result.
SVCAPI uint32_t PrvGetSessionInfoService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                         _tagSYSCMD_HDR* packet);
// Handler of command 29: the requesting connection's session takes the
// name (cut to 255 bytes), the capability word and the whole addresses;
// reply 48 bytes. 36 below 308 bytes or without a session (nothing kept).
SVCAPI uint32_t PrvNewAddressesService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                       _tagSYSCMD_HDR* packet);
// Handler of command 32: the connection's session counts one more proxy
// registration. Handler of command 33: pairs the connection with the agent
// registered at the address (44 when none), its pair a new connection on
// the agent's session. Both give 3 unless the proxy is enabled; 36 for a
// short pairing request or a connection without a session.
SVCAPI uint32_t PrvProxyRegisterService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                        _tagSYSCMD_HDR* packet);
SVCAPI uint32_t PrvProxyPairService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet);
