// The connection record behind a connection handle (0x40001) and its
// command slots, as far as commands and their buffers use them. The session
// layer fills the session, handler and protocol fields.
#pragma once

#include "sup/net/connect_text.h"
#include "sup/net/io_buffer.h"
#include "sup/net/socket_record.h"

// One command slot: the packet being sent or received on behalf of a
// connection (request, acknowledgement) or of a session (receive).
struct _tagSYSSESCMD {
  _tagSYSIO* buffer;
  uint32_t offset;  // bytes of the packet sent or received so far
  uint32_t length;  // commandLength of the packet
  uint32_t packetType;
  uint32_t packetFlags;
  uint32_t sequenceCounter;
  uint32_t sequenceTime;
  uint64_t remoteConnection;  // type 0x40001, low word from hRemoteConn
  uint64_t compressHandle;
  void* compressContext;
  uint32_t lastPacketType;
  uint32_t lastPacketFlags;
  uint64_t connection;  // owning connection; 0 for a session's receive slot
  uint32_t state;
  uint32_t result;       // status of a terminated command
  uint64_t lock;         // "Ses: Session command mutex"
  uint64_t event;        // "Ses: Session command event"
  uint64_t timeQueued;   // seconds since 1970
  uint32_t waitTimeout;  // ms
};

// Command slot states.
enum : uint32_t {
  SES_CMD_INIT = 0,
  SES_CMD_READY = 1,
  SES_CMD_EXECUTE_IN_PROGRESS = 2,
  SES_CMD_RECV_IN_PROGRESS = 3,
  SES_CMD_RECV_COMPLETE = 4,
  SES_CMD_SEND_IN_PROGRESS = 5,
  SES_CMD_SEND_COMPLETE = 6,
  SES_CMD_AWAITING_ACK = 7,
  SES_CMD_AWAITING_REPLY = 8,
  SES_CMD_SENDING_ACK = 9,
  SES_CMD_PROCESSED = 10,
  SES_CMD_TERMINATE = 11,  // sticky: later state changes are ignored
};

// One of the 64 per-connection handlers called when the connection dies:
// function(connection, 1, context).
typedef void (*SVC_CONNECTION_EVENT)(uint64_t connection, uint32_t value, _tagVariant* context);
struct _tagSYSCONHANDLER {
  SVC_CONNECTION_EVENT function;
  uint64_t instance;  // 0: always called; else only while that instance runs
  _tagVariant context;
};
enum : uint32_t { SYS_CON_HANDLER_COUNT = 64 };

// Connection flags.
enum : uint32_t {
  SYS_CON_INCOMING = 0x1,
  SYS_CON_LOCAL_INSTANCE = 0x2,
  SYS_CON_COMPRESS = 0x10,
  SYS_CON_CALLER_FLAG = 0x80,
  SYS_CON_SHUTDOWN = 0x100,
  SYS_CON_PROXY = 0x200,
  SYS_CON_LEGACY = 0x400,  // no session: commands travel on legacySocket
};

enum : uint32_t { SYS_API_REVISION = 259 };

// The catalog's login area of a connection. The catalog changes it only
// while it holds the connection pinned and its catalog lock.
enum : uint32_t { SYS_CON_LOGGED_IN = 0x2 };
struct _tagSYSCONLOGIN {
  uint32_t flags;      // SYS_CON_LOGGED_IN: a user passed a password or ticket check
  uint32_t rootLogin;  // 1: logged in as the catalog's root
  _tagGuid userObjectId;
  _tagGuid homeObjectId;
};

struct _tagSYSCON {
  uint64_t handle;
  // Ticket word 0: a secret of this process, never sent but in a ticket.
  uint32_t ticketSecret;
  uint64_t remoteHandle;  // the peer's low word, type 0x40001
  uint64_t proxyPair;
  _tagSYSCONNECT connect;
  uint64_t commandLock;  // "Conn: Connection multiplex": one command at a time
  uint64_t mutex;        // "Conn: Connection mutex"
  uint64_t session;      // 0 for local-instance connections
  char purpose[32];
  _tagSYSADR peerAddress;
  char peerHostName[32];
  uint32_t flags;
  uint32_t deadCount;      // non-zero: dead
  uint32_t deathReported;  // 1 while the handlers run and 0x3000F is queued, then 2
  _tagSYSSESCMD ackSlot;
  _tagSYSSESCMD requestSlot;
  uint64_t executionWork;
  uint64_t ackWork;
  uint32_t revision;
  uint32_t number;  // ticket word 2
  uint32_t random;  // ticket word 3
  _tagSYSCONLOGIN login;
  uint64_t goneWork;  // the raise of 0x3000F; the record outlives its handlers
  _tagSYSCONHANDLER handlers[SYS_CON_HANDLER_COUNT];
  _tagSYSSOCKET legacySocket;  // open only on a legacy connection
};
