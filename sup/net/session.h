// Sessions: one TCP connection between two processes of the system, shared
// by the logical connections to that peer (SESSION handles, 0x40002). Each
// session has a send thread and a receive thread; connections queue their
// packets on command slots and wait on them.
//
// Status codes: 212 bad session handle or the session ended; 210 client
// session attempts stopped by shutdown, or the peer answered SESSION HUP;
// 211 wrong validation reply; 55 a packet of an unexpected type; 64 a
// connection that is not registered; 215 a command waited longer than its
// time-out (the session is released); socket codes of sup/net/socket.h.
//
// Locks: the session list lock guards the list of sessions; the session
// mutex ("Ses: Session mutext") guards a session's connection list, slot
// array and counters; each slot has its own lock. Nothing here holds the
// global data lock across network I/O.
#pragma once

#include "sup/net/address_text.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_record.h"
#include "sup/net/socket_record.h"
#include "sup/thread/thread.h"

enum : uint32_t { HANDLE_TYPE_SESSION = 0x40002 };

enum : uint32_t { SES_MODE_PRIMARY = 0, SES_MODE_SECONDARY = 1, SES_MODE_STANDALONE = 2 };
enum : uint32_t { SES_TYPE_SERVER = 0, SES_TYPE_CLIENT = 1 };
enum : uint32_t { SES_HEALTHY = 0, SES_FAILED = 1 };
enum : uint32_t { SES_CAP_COMPRESS = 0x1, SES_CAP_CHECKSUM = 0x2 };
enum : uint32_t { SES_REVISION_OLD = 256 };

// Receive states.
enum : uint32_t {
  SES_RECV_WAIT = 0,
  SES_RECV_HEADER = 1,
  SES_RECV_DATA = 2,
  SES_RECV_DISPATCH = 3,
  SES_RECV_TERMINATE = 4,
};

// Session connect packet (2883 / 2884), followed by the sender's addresses.
struct _tagSYSSESCONNECT {
  uint32_t type;
  uint32_t packetFlags;
  uint32_t serviceId;
  uint32_t commandId;
  uint32_t commandLength;  // 376 + 40 * addresses
  uint32_t reserved;
  uint32_t connectCounter;
  uint32_t connectTime;
  uint32_t sessionHandle;  // low word, type 0x40002
  uint32_t ccode;
  uint32_t headerChecksum;
  uint32_t dataChecksum;
  _tagGuid nodeId;
  _tagGuid sessionId;
  uint32_t inactivityTimeout;
  uint32_t mode;
  uint32_t port;
  uint32_t otherSessions;
  uint32_t capabilities;
  _tagGuid peerNodeId;
  uint32_t revision;
  char hostName[256];
};
static_assert(sizeof(_tagSYSSESCONNECT) == 376, "session connect packet is 376 bytes");
static_assert(offsetof(_tagSYSSESCONNECT, connectCounter) == 24, "connect counter at 24");
static_assert(offsetof(_tagSYSSESCONNECT, sessionHandle) == 32, "session handle at 32");
static_assert(offsetof(_tagSYSSESCONNECT, nodeId) == 48, "node id at 48");
static_assert(offsetof(_tagSYSSESCONNECT, sessionId) == 64, "session id at 64");
static_assert(offsetof(_tagSYSSESCONNECT, inactivityTimeout) == 80, "inactivity at 80");
static_assert(offsetof(_tagSYSSESCONNECT, mode) == 84, "mode at 84");
static_assert(offsetof(_tagSYSSESCONNECT, port) == 88, "port at 88");
static_assert(offsetof(_tagSYSSESCONNECT, otherSessions) == 92, "other sessions at 92");
static_assert(offsetof(_tagSYSSESCONNECT, capabilities) == 96, "capabilities at 96");
static_assert(offsetof(_tagSYSSESCONNECT, peerNodeId) == 100, "peer node id at 100");
static_assert(offsetof(_tagSYSSESCONNECT, revision) == 116, "revision at 116");
static_assert(offsetof(_tagSYSSESCONNECT, hostName) == 120, "host name at 120");

// Connect validation reply (2885).
struct _tagSYSSESVALIDATE {
  uint32_t header[12];
  char text[33];
};
static_assert(offsetof(_tagSYSSESVALIDATE, text) == 48, "validation text at 48");
enum : uint32_t { SES_VALIDATE_LENGTH = 81, SES_VALIDATE_TEXT_SIZE = 33 };

// A connection registered with a session.
struct _tagSYSSESCONN {
  _tagSYSSESCONN* next;
  uint64_t connection;
  _tagSYSCON* pinned;  // valid while registered: the connection outlives it
};

struct _tagSYSSES {
  uint64_t handle;
  uint64_t peerHandle;
  uint64_t creationTime;
  _tagGuid sessionId;
  _tagGuid peerSessionId;
  _tagGuid peerNodeId;
  uint32_t peerInactivityTimeout;
  uint32_t peerMode;
  uint32_t mode;
  uint32_t peerPort;
  uint32_t releasing;
  uint32_t peerRevision;
  uint32_t peerCapabilities;
  char peerHostName[256];
  _tagSYSADR address;
  uint32_t peerAddressCount;
  _tagSYSADR* peerAddresses;  // "Ses: Remote address array"
  uint32_t health;
  uint32_t type;
  uint32_t proxyCount;
  _tagSYSADR proxyAddress;  // the other end of a proxy pairing
  uint32_t recvRun;         // 1 running, 2 stop requested, 0 stopped
  uint32_t recvState;       // SES_RECV_*
  _tagSYSSESCMD recvSlot;
  uint32_t addressChanged;
  uint64_t bytesReceived;
  uint64_t bytesSent;
  _tagSYSSRVTHR sendThread;
  _tagSYSSOCKET socket;
  uint32_t sendCap;
  uint32_t outgoingCount;
  uint32_t incomingCount;
  _tagSYSSESCONN* connections;
  _tagSYSSESCMD** slots;  // "Ses: Send command array"
  uint32_t slotCount;
  uint64_t mutex;
  uint32_t sendCounter;
  uint32_t sendTime;
  uint32_t acceptedCounter;
  uint32_t acceptedTime;
  uint32_t checksumErrors;
  uint64_t idleSince;  // seconds; 0 while a connection is registered
  uint32_t threadsStarted;
  uint32_t sendRunning;  // 1 from start until the send thread ends
  // Repair: the rendezvous flags of both threads, the count of successful
  // repairs, the running server repairs (one admitted at a time), and the
  // hung check's totals of the bytes the threads carried.
  uint32_t sendWaiting;
  uint32_t recvWaiting;
  uint32_t repairCount;
  uint32_t repairAttempts;
  uint64_t lastRepairTime;  // seconds; a successful server repair
  uint64_t packetBytesSent;
  uint64_t packetBytesReceived;
  uint64_t hungBytesSent;
  uint64_t hungBytesReceived;
  uint32_t hungCount;
  uint32_t hungChecked;  // 1 once the totals of a first check are kept
  uint32_t stopping;     // the threads are being stopped: waits end
};

// Session repair state packet (2881 from the client, 2882 from the
// server): this header, then 1 + 2 x connections command state records.
struct _tagSYSSESREPAIR {
  _tagSYSCMD_HDR header;
  _tagGuid sessionId;  // the sender's local session id
  uint32_t acceptedCounter;
  uint32_t acceptedTime;
  uint32_t sendCounter;
  uint32_t sendTime;
  uint32_t reserved;
};
static_assert(sizeof(_tagSYSSESREPAIR) == 84, "repair packet header is 84 bytes");
static_assert(offsetof(_tagSYSSESREPAIR, sessionId) == 48, "session id at 48");
static_assert(offsetof(_tagSYSSESREPAIR, acceptedCounter) == 64, "accepted counter at 64");
static_assert(offsetof(_tagSYSSESREPAIR, acceptedTime) == 68, "accepted time at 68");
static_assert(offsetof(_tagSYSSESREPAIR, sendCounter) == 72, "send counter at 72");
static_assert(offsetof(_tagSYSSESREPAIR, sendTime) == 76, "send time at 76");
static_assert(offsetof(_tagSYSSESREPAIR, reserved) == 80, "zero word at 80");

// One command slot as a repair packet carries it.
struct _tagSYSSESCMDSTATE {
  uint32_t state;
  uint32_t connectionLow;  // owner; 0 for the receive slot
  uint32_t connectionHigh;
  uint32_t offset;
  uint32_t length;
  uint32_t sequenceCounter;
  uint32_t sequenceTime;
  uint32_t packetType;
  uint32_t remoteLow;
  uint32_t remoteHigh;  // type 0x40001
  uint32_t lastPacketType;
};
static_assert(sizeof(_tagSYSSESCMDSTATE) == 44, "command state record is 44 bytes");
static_assert(offsetof(_tagSYSSESCMDSTATE, connectionLow) == 4, "owner at 4");
static_assert(offsetof(_tagSYSSESCMDSTATE, offset) == 12, "offset at 12");
static_assert(offsetof(_tagSYSSESCMDSTATE, length) == 16, "length at 16");
static_assert(offsetof(_tagSYSSESCMDSTATE, sequenceCounter) == 20, "sequence counter at 20");
static_assert(offsetof(_tagSYSSESCMDSTATE, sequenceTime) == 24, "sequence time at 24");
static_assert(offsetof(_tagSYSSESCMDSTATE, packetType) == 28, "packet type at 28");
static_assert(offsetof(_tagSYSSESCMDSTATE, remoteLow) == 32, "remote connection at 32");
static_assert(offsetof(_tagSYSSESCMDSTATE, lastPacketType) == 40, "last packet type at 40");

// The process session mode (SES_MODE_*).
SVCAPI uint32_t SvcGetSessionMode(uint32_t* mode);
SVCAPI const char* SvcGetSessionModeString(uint32_t mode);
SVCAPI const char* SvcGetSessionTypeString(uint32_t type);
SVCAPI const char* SvcGetSessionHealthStateString(uint32_t state);
SVCAPI const char* SvcGetSessionCommandStateDescription(uint32_t state);

// Finds or makes the client session for the descriptor's address and
// registers the connection with it, then opens it with CONNECT REQUEST.
// 43 bad connection; 210, 211, 55 and socket codes from the attempts.
SVCAPI uint32_t SvcAllocateClientSession(const _tagSYSCONNECT* connect, uint64_t conn);
// Takes over an accepted socket (closed on every failure). 0 once the
// session runs; 210 refused; handshake and socket codes.
SVCAPI uint32_t SvcAllocateServerSession(const _tagSYSADR* address, _tagSYSSOCKET* socket);
// De-registers conn (or, with conn 0, every connection) and with conn 0
// releases the session for good. 212 bad session; 64 conn not registered.
SVCAPI uint32_t SvcReleaseSession(uint64_t conn, uint64_t session);
SVCAPI uint32_t SvcGetSessionHostAddress(uint64_t session, _tagSYSADR* address);
SVCAPI uint32_t SvcGetPrimarySessionRemoteNodeGuidCount(const _tagGuid* guid);

// Session layer internals shared by its files.

// A handle as a work item argument and back.
inline _tagVariant PrvHandleVariant(uint64_t handle) {
  _tagVariant v = {};
  v.type = VARIANT_QWORD;
  v.value.u64.low = static_cast<uint32_t>(handle);
  v.value.u64.high = static_cast<uint32_t>(handle >> 32);
  return v;
}
inline uint64_t PrvVariantHandle(const _tagVariant& v) {
  return (uint64_t(v.value.u64.high) << 32) | v.value.u64.low;
}

// Registers an incoming (CONNECT REQUEST) or outgoing connection. Under the
// session mutex.
uint32_t PrvRegisterConnection(_tagSYSSES* session, _tagSYSCON* con);
// Queues the packet in the slot's buffer and waits until PROCESSED or
// TERMINATE (flags: bit 0 never compress, bit 1 always compress). The
// caller holds a pin of the connection that owns the slot.
uint32_t PrvQueueAndWait(_tagSYSCON* con, _tagSYSSESCMD* slot, uint32_t flags, uint32_t timeoutMs);
// Slot life: lock, event and buffer / their release.
uint32_t PrvAllocateSlot(_tagSYSSESCMD* slot, uint64_t owner);
void PrvReleaseSlot(_tagSYSSESCMD* slot);
// Moves the slot to state under its lock (TERMINATE is sticky) and wakes
// its waiter.
void PrvSetSlotState(_tagSYSSESCMD* slot, uint32_t state, uint32_t result);
// Sends the connection's ACK and waits for it; the request slot is then
// PROCESSED.
uint32_t PrvSendAck(_tagSYSSES* session, _tagSYSCON* con);
// Fires the ping of a server session: a connection "Ses: Ping test" opened
// and closed at once, in a work item.
void PrvQueueSessionPing(uint64_t session);
// Fires the new-address notification of a session: a connection "Ses: New
// ips" that sends this machine's addresses, in a work item.
void PrvQueueSessionNewIps(uint64_t session);
// Starts / stops both threads of a session (stop closes the socket).
uint32_t PrvStartSessionThreads(_tagSYSSES* session);
void PrvStopSessionThreads(_tagSYSSES* session);
// Releases the session in a work item "Ses: Release work".
void PrvQueueSessionRelease(uint64_t session);
// Raises a session support event asynchronously (0x1001E started, 0x1001F
// freed) with the handle, the peer node id and the peer mode.
void PrvRaiseSessionEvent(const _tagSYSSES* session, uint32_t eventId);
// 1 when the session's threads or its release ended it.
uint32_t PrvIsSessionEnded(const _tagSYSSES* session);
// The connection's registration on the session, or null. Under the mutex.
_tagSYSSESCONN* PrvFindSessionConnection(_tagSYSSES* session, uint64_t conn);

// 0 when the peer may open a session; else the peer gets SESSION HUP, the
// socket is closed, the refusal traced, and the result is 210.
uint32_t PrvRefuseUnallowedPeer(const _tagSYSADR* address, _tagSYSSOCKET* socket);

// The handshakes (sup/net/session_connect.cpp).
uint32_t PrvClientHandshake(_tagSYSSES* session);
uint32_t PrvServerHandshake(_tagSYSSES* session);
// 64 make a new session, 0 handed to a repair, other: refuse. The packet
// is peeked first; the decision itself is serialised per process.
uint32_t PrvAcceptanceDecision(_tagSYSSOCKET* socket);
// The 33-byte validation text over a connect packet as it travelled.
uint32_t PrvComputeValidationText(const void* packet, uint32_t length, char* text);
// Sends a 48-byte SESSION HUP directly on the socket.
uint32_t PrvSendSessionHup(_tagSYSSOCKET* socket, uint64_t session);
void PrvSeedConnectCounter(uint32_t value);

// The session list (sup/net/session.cpp): visits every session pinned; a
// non-zero result of visit stops the walk.
typedef uint32_t (*PRV_SESSION_VISIT)(_tagSYSSES* session, void* context);
void PrvForEachSession(PRV_SESSION_VISIT visit, void* context);

// Repair (sup/net/session_repair.cpp). The entry of the send thread
// (fromSend) and of the receive thread after a failure: 0 the thread goes
// on (the session is healthy again), else the session is ending (66).
uint32_t PrvRepairSession(_tagSYSSES* session, bool fromSend, uint32_t error);
// Hands an accepted socket that asks to repair the session to the work item
// "Ses: Repair session thread", which owns it from here (also on failure).
uint32_t PrvQueueServerRepair(uint64_t session, const _tagSYSSOCKET* socket);
// Waits up to ms on the library's tick (a test clock moves it), ending as
// soon as done() holds; whoever makes done() true calls PrvWakeRepairWaiters.
typedef bool (*PRV_WAIT_DONE)(const _tagSYSSES* session);
void PrvRepairWait(const _tagSYSSES* session, uint32_t ms, PRV_WAIT_DONE done);
void PrvWakeRepairWaiters();
// Wakes the send thread for a thread other than the receive thread, under
// the session mutex: once the threads are being stopped (their event goes
// with them) it does nothing.
void PrvSignalSendThread(_tagSYSSES* session);
// Test seams: the pause between client repair rounds (null: the tick
// wait), and a fault for the send thread's sends (null: none; else its
// non-zero result fails the send before a byte moves).
typedef void (*SVC_REPAIR_PAUSE)(uint32_t ms);
SVCAPI void PrvSetClientRepairPause(SVC_REPAIR_PAUSE pause);
typedef uint32_t (*SVC_SEND_FAULT)(const _tagSYSSES* session, const _tagSYSCMD_HDR* packet);
SVCAPI void PrvSetSessionSendFault(SVC_SEND_FAULT fault);
uint32_t PrvSessionSendFault(const _tagSYSSES* session, const _tagSYSCMD_HDR* packet);

// Repair state packets (sup/net/session_repair_state.cpp), with the
// session's socket. Send: the local state as type 2881 or 2882. Receive:
// the peer's packet of the expected type into *packet (a tracked block the
// caller releases): 210 a CONNECT REQUEST there, 55 another type, a length
// that is not 84 + 44k or above the command limit. Apply: the peer's state
// against the local slots (under the session mutex), then the repair
// counted and the session healthy; 55 and the session released for an
// even record count or an offset past a packet.
uint32_t PrvSendRepairState(_tagSYSSES* session, uint32_t type);
uint32_t PrvReceiveRepairState(_tagSYSSES* session, uint32_t type, _tagSYSSESREPAIR** packet);
uint32_t PrvApplyRepairState(_tagSYSSES* session, const _tagSYSSESREPAIR* packet);
// The length of the state packet for the session's registered connections.
uint32_t PrvRepairStateLength(const _tagSYSSES* session);

// Session machinery of the Connection Manager step.
uint32_t PrvInitSessions();
uint32_t PrvDeinitSessions();
// Capability word and settings the session layer reads.
struct _tagSYSSESCONFIG {
  uint32_t capabilities;
  uint32_t sessionCommandTimeout;
  uint32_t sessionConnectRetry;
  uint32_t maxSessionReuseTime;
  uint32_t maxClientSessionRepairAttempt;
  uint32_t maxServerSessionRepairWait;
  uint32_t hungSessionRetryAttempt;
  uint32_t hungSessionDelayPeriod;
  uint32_t crcRetryAttempt;
  uint32_t crcRetryDelayPeriod;
  uint32_t enableProxy;  // 1: commands 32 and 33 are served
};
_tagSYSSESCONFIG* PrvSessionConfig();
