// The session connect handshake: connect packets, the validation reply,
// and the accepting side's decision about a newcomer.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "sup/codec/digest.h"
#include "sup/codec/scrambler.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/object_id.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/master_socket.h"
#include "sup/net/session.h"
#include "sup/net/socket.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

// Opens or repairs a session socket by an exchange of three packets, and decides beforehand what
// becomes of a newly accepted socket. The client sends its connect packet, the server answers with
// its own, and the client returns a text computed from the server's packet, which the server
// recomputes from its own copy and compares. Both sides build with BuildConnect and keep the
// peer's fields with ReceiveConnect. PrvAcceptanceDecision comes before this on the accepting side
// and only peeks, so PrvServerHandshake still finds the whole connect packet in the socket.
// Sessions that have to go are queued for release, not torn down in place.
#define SES_FMT "Ses: %h [%20s:%-5d] "
#define SES_ARGS(s) (s)->handle, (s)->peerHostName, (s)->peerPort

namespace {

// The fixed part of a connect packet; the sender's addresses follow at 40 bytes each, so three
// addresses make a packet of kConnectLength + 120 bytes.
constexpr uint32_t kConnectLength = sizeof(_tagSYSSESCONNECT);
constexpr uint32_t kRefusePauseMs = 5000;
uint32_t g_connectCounter = 0;

// The packet a buffer holds; the buffer owns it.
struct Packet {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ~Packet() {
    if (data) SvcReleaseMemory(data);
  }
  // The length is set even when the allocation fails, so callers must test the status before they
  // use data.
  uint32_t Allocate(uint32_t size) {
    if (data) SvcReleaseMemory(data);
    data = nullptr;
    length = size;
    return SvcAllocateMemory(size, 0, "Ses: Connect packet", reinterpret_cast<void**>(&data));
  }
  _tagSYSSESCONNECT* connect() { return reinterpret_cast<_tagSYSSESCONNECT*>(data); }
};

uint32_t BuildConnect(_tagSYSSES* ses, uint32_t type, Packet* packet) {
  uint32_t count = 0;
  _tagSYSADR* addresses = nullptr;
  char host[256] = {};
  uint32_t status = SvcGetLocalIpsAndHostName(&count, &addresses, sizeof(host), host);
  if (status != SVC_OK) return status;
  status = packet->Allocate(kConnectLength + 40 * count);
  if (status == SVC_OK) {
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    _tagSYSSESCONNECT* p = packet->connect();
    // Clears padding and unset fields too, so that no leftover memory contents are sent to the
    // peer.
    std::memset(p, 0, packet->length);
    p->type = type;
    // A session in state Failed is being repaired; the flag makes Decide on the other side resume
    // the existing session instead of starting a new one.
    p->packetFlags = ses->health == SES_FAILED ? uint32_t(SYS_PKT_FLAG_REPAIR) : 0u;
    p->commandLength = packet->length;
    p->connectCounter = __atomic_add_fetch(&g_connectCounter, 1, __ATOMIC_SEQ_CST);
    p->connectTime = static_cast<uint32_t>(SvcGetTime());
    // Only the low half of the handle travels; ReceiveConnect puts the type back into the upper 32
    // bits.
    p->sessionHandle = static_cast<uint32_t>(ses->handle);
    p->nodeId = glb->nodeId;
    p->sessionId = ses->sessionId;
    p->inactivityTimeout = glb->inactivityTimeout;
    p->mode = glb->sessionMode;
    p->port = PrvGetAgentPort();
    // While the peer's node is still unknown the count goes out as 0, which lets Decide look for
    // stale primary sessions of this node.
    p->otherSessions = SvcIsNullGuid(&ses->peerNodeId)
                           ? 0
                           : SvcGetPrimarySessionRemoteNodeGuidCount(&ses->peerNodeId);
    p->capabilities = PrvSessionConfig()->capabilities;
    p->peerNodeId = ses->peerNodeId;
    p->revision = SYS_API_REVISION;
    std::snprintf(p->hostName, sizeof(p->hostName), "%s", host);
    if (count) std::memcpy(packet->data + kConnectLength, addresses, 40 * count);
  }
  if (addresses) SvcReleaseMemory(addresses);
  return status;
}

// Whatever count SvcSendEx leaves in sent is added to the session's total, on failure as well.
uint32_t SendAll(_tagSYSSES* ses, const void* data, uint32_t length) {
  uint32_t sent = length;
  uint32_t status = SvcSendEx(&ses->socket, &sent, data);
  ses->bytesSent += sent;
  return status;
}

// Bit 0 of flags peeks: those bytes stay in the socket and are read again later, so counting them
// here would count them twice.
uint32_t RecvAll(_tagSYSSES* ses, uint32_t flags, void* data, uint32_t length) {
  uint32_t got = length;
  uint32_t status = SvcRecvEx(&ses->socket, flags, &got, data);
  if ((flags & 1) == 0) ses->bytesReceived += got;
  return status;
}

// Receives the peer's connect packet of the expected type and keeps its
// fields.
uint32_t ReceiveConnect(_tagSYSSES* ses, uint32_t expected, Packet* packet) {
  _tagSYSCMD_HDR header;
  // Only a peek, so the real receive below starts at the packet's first byte, once its length is
  // known and checked.
  uint32_t status = RecvAll(ses, 1, &header, sizeof(header));
  if (status != SVC_OK) return status;
  // A hang-up is kept apart from other unexpected types because a repairing client stops trying
  // altogether on SVC_SESSION_REFUSED.
  if (header.type != expected)
    return header.type == SYS_PKT_SESSION_HUP ? SVC_SESSION_REFUSED : SVC_UNEXPECTED_PACKET;
  // A shorter packet would not fill the fixed fields, and the unsigned subtraction that yields the
  // address count would wrap.
  if (header.commandLength < kConnectLength) return SVC_BAD_ARGUMENT;
  status = PrvCheckCommandLength(header.commandLength);
  if (status == SVC_OK) status = packet->Allocate(header.commandLength);
  if (status == SVC_OK) status = RecvAll(ses, 0, packet->data, packet->length);
  if (status != SVC_OK) return status;
  const _tagSYSSESCONNECT* p = packet->connect();
  ses->peerHandle = (uint64_t(HANDLE_TYPE_SESSION) << 32) | p->sessionHandle;
  ses->peerNodeId = p->nodeId;
  ses->peerSessionId = p->sessionId;
  ses->peerInactivityTimeout = p->inactivityTimeout;
  ses->peerMode = p->mode;
  ses->peerPort = p->port;
  ses->peerCapabilities = p->capabilities;
  ses->peerRevision = p->revision;
  std::memcpy(ses->peerHostName, p->hostName, sizeof(ses->peerHostName));
  // The name comes from the peer and may lack its final zero; without this the %s in SES_FMT could
  // run past the field.
  ses->peerHostName[sizeof(ses->peerHostName) - 1] = 0;
  // Rounds down: 100 bytes after the fixed part give two addresses, and the last 20 bytes are
  // ignored.
  const uint32_t count = (packet->length - kConnectLength) / 40;
  _tagSYSADR* addresses = nullptr;
  if (count) {
    status = SvcAllocateMemory(count * 40, 0, "Ses: Remote address array",
                               reinterpret_cast<void**>(&addresses));
    if (status != SVC_OK) return status;
    std::memcpy(addresses, packet->data + kConnectLength, count * 40);
  }
  // A repair replaces the list of a running session: readers hold the mutex.
  if (ses->mutex) SvcLockResource(ses->mutex);
  if (ses->peerAddresses) SvcReleaseMemory(ses->peerAddresses);
  ses->peerAddresses = addresses;
  ses->peerAddressCount = count;
  if (ses->mutex) SvcUnlockResource(ses->mutex);
  return SVC_OK;
}

}  // namespace

void PrvSeedConnectCounter(uint32_t value) { g_connectCounter = value; }

// The text depends on every byte of the packet, so the client must pass it exactly as received and
// the server exactly as sent, address tail included. The MD5 text is cut to 16 characters before
// SvcEncrypt2 turns it into the result; text needs room for SES_VALIDATE_TEXT_SIZE characters.
uint32_t PrvComputeValidationText(const void* packet, uint32_t length, char* text) {
  uint64_t md5 = 0;
  uint32_t status = SvcMd5Allocate(&md5);
  if (status != SVC_OK) return status;
  char digest[SVC_MD5_TEXT_SIZE] = {};
  status = SvcMd5Update(md5, packet, length);
  if (status == SVC_OK) status = SvcMd5Finalize(md5, digest);
  SvcMd5Release(md5);
  if (status != SVC_OK) return status;
  digest[16] = 0;
  SvcEncrypt2(text, digest, SES_VALIDATE_TEXT_SIZE);
  return SVC_OK;
}

// Sends a bare header, which the peer's ReceiveConnect reports as SVC_SESSION_REFUSED. The session
// handle serves only the trace and may be 0.
uint32_t PrvSendSessionHup(_tagSYSSOCKET* socket, uint64_t session) {
  _tagSYSCMD_HDR hup = {};
  hup.type = SYS_PKT_SESSION_HUP;
  hup.commandLength = SYS_CMD_HEADER_LENGTH;
  PrvTraceCommandPacket(SESSION_PAK, session, nullptr, 0, 1, &hup);
  return SvcSend(socket, sizeof(hup), &hup);
}

// The order of sends and receives must mirror PrvServerHandshake, or both sides would wait for
// each other. SVC_OK means that the validation reply was sent, not that the server accepted it. On
// failure the socket is left for the caller to close.
uint32_t PrvClientHandshake(_tagSYSSES* ses) {
  Msg(SESSION, SES_FMT "Performing client connect", SES_ARGS(ses));
  Packet mine, theirs;
  uint32_t status = BuildConnect(ses, SYS_PKT_SESSION_CONNECT_CLIENT, &mine);
  if (status == SVC_OK) status = SendAll(ses, mine.data, mine.length);
  if (status != SVC_OK) {
    Msg(SESSION, SES_FMT "Failed to send session connect (%e)", SES_ARGS(ses), status);
  } else {
    status = ReceiveConnect(ses, SYS_PKT_SESSION_CONNECT_SERVER, &theirs);
    if (status != SVC_OK) {
      Msg(SESSION, SES_FMT "Failed to receive session connect (%e)", SES_ARGS(ses), status);
    } else {
      _tagSYSSESVALIDATE reply = {};
      reply.header[0] = SYS_PKT_CONNECT_VALIDATION;
      reply.header[4] = SES_VALIDATE_LENGTH;
      status = PrvComputeValidationText(theirs.data, theirs.length, reply.text);
      if (status == SVC_OK) status = SendAll(ses, &reply, SES_VALIDATE_LENGTH);
      if (status != SVC_OK)
        Msg(SESSION, SES_FMT "Failed to send session connect validation reply (%e)", SES_ARGS(ses),
            status);
    }
  }
  if (status != SVC_OK)
    Msg(SESSION, SES_FMT "Client connect failed (%e) OsError: %lu", SES_ARGS(ses), status,
        ses->socket.lastError);
  return status;
}

// The peer's fields are already stored in the session when the validation is checked, so after a
// failure they may be those of a peer that never passed it.
uint32_t PrvServerHandshake(_tagSYSSES* ses) {
  Msg(SESSION, SES_FMT "Performing server connect", SES_ARGS(ses));
  Packet mine, theirs;
  uint32_t status = ReceiveConnect(ses, SYS_PKT_SESSION_CONNECT_CLIENT, &theirs);
  if (status != SVC_OK) {
    Msg(SESSION, SES_FMT "Failed to receive server connect (%e)", SES_ARGS(ses), status);
  } else {
    status = BuildConnect(ses, SYS_PKT_SESSION_CONNECT_SERVER, &mine);
    if (status == SVC_OK) status = SendAll(ses, mine.data, mine.length);
    if (status != SVC_OK) {
      Msg(SESSION, SES_FMT "Failed to send server connect (%e)", SES_ARGS(ses), status);
    } else {
      _tagSYSSESVALIDATE reply = {};
      // Peeked first, so that a packet of another type or length is turned away before the full
      // read waits for bytes that may not come.
      status = RecvAll(ses, 1, &reply, SYS_CMD_HEADER_LENGTH);
      if (status == SVC_OK &&
          (reply.header[0] != SYS_PKT_CONNECT_VALIDATION || reply.header[4] != SES_VALIDATE_LENGTH))
        status = SVC_VALIDATION_FAILED;
      if (status == SVC_OK) status = RecvAll(ses, 0, &reply, SES_VALIDATE_LENGTH);
      char expected[SES_VALIDATE_TEXT_SIZE] = {};
      if (status == SVC_OK) status = PrvComputeValidationText(mine.data, mine.length, expected);
      // The text came from the peer; the forced zero keeps strcmp inside the array.
      reply.text[SES_VALIDATE_TEXT_SIZE - 1] = 0;
      if (status == SVC_OK && std::strcmp(expected, reply.text) != 0)
        status = SVC_VALIDATION_FAILED;
      if (status != SVC_OK)
        Msg(SESSION, SES_FMT "Failed to receive session connect validation reply (%e)",
            SES_ARGS(ses), status);
    }
  }
  if (status != SVC_OK)
    Msg(SESSION, SES_FMT "Server connect failed (%e) OsError: %lu", SES_ARGS(ses), status,
        ses->socket.lastError);
  return status;
}

namespace {

// One acceptance decision at a time, as one listener thread had it.
std::mutex g_decisionLock;
constexpr uint32_t kRefusePollMs = 100;

// Context of the two search callbacks. It points at data of its callers, so it must not outlive
// Decide.
struct Decision {
  const _tagSYSSESCONNECT* packet;
  uint64_t found;
  std::vector<uint64_t>* stale;
};

uint32_t FindBySessionId(_tagSYSSES* ses, void* context) {
  Decision* d = static_cast<Decision*>(context);
  if (SvcCompareGuid(&ses->peerSessionId, &d->packet->sessionId) != 0) return 0;
  d->found = ses->handle;
  return 1;
}

// Matches what a restarted node leaves behind: a server session of the same node and mode, but
// with another session id. It returns 0 throughout because there may be several.
uint32_t FindStalePrimary(_tagSYSSES* ses, void* context) {
  Decision* d = static_cast<Decision*>(context);
  if (SvcCompareGuid(&ses->peerNodeId, &d->packet->nodeId) == 0 &&
      SvcCompareGuid(&ses->peerSessionId, &d->packet->sessionId) != 0 &&
      ses->peerMode == d->packet->mode && ses->type == SES_TYPE_SERVER)
    d->stale->push_back(ses->handle);
  return 0;
}

}  // namespace

namespace {

// The peeks of a newcomer's connect packet; stop may end them.
uint32_t PeekConnect(_tagSYSSOCKET* socket, _tagSYSSESCONNECT* packet) {
  uint32_t got = SYS_CMD_HEADER_LENGTH;
  // Both reads peek and so start at the same byte; the second one repeats the header and adds the
  // rest of the fixed part.
  uint32_t status = SvcRecvEx(socket, 1, &got, packet);
  if (status != SVC_OK) return status;
  if (packet->type != SYS_PKT_SESSION_CONNECT_CLIENT) return SVC_UNEXPECTED_PACKET;
  if (packet->commandLength < kConnectLength) return SVC_BAD_ARGUMENT;
  got = kConnectLength;
  return SvcRecvEx(socket, 1, &got, packet);
}

// The pause after refusing a repair; it ends early when the listener stops.
void RefusePause() {
  const uint32_t start = SvcGetTimeInMilliseconds();
  // Waits in steps of 100 ms, so a stopping listener is held up by about one step and not by the
  // full five seconds.
  while (!PrvIsListenerStopping() && SvcGetTimeInMilliseconds() - start < kRefusePauseMs)
    SvcDelay(kRefusePollMs);
}

// SVC_NOT_FOUND means that there is nothing to resume and the newcomer counts as a new session.
// SVC_OK means that a repair was queued and now owns the socket.
uint32_t Decide(_tagSYSSOCKET* socket, const _tagSYSSESCONNECT& packet) {
  std::vector<uint64_t> stale;
  Decision d = {&packet, 0, &stale};
  PrvForEachSession(FindBySessionId, &d);
  const bool repair = (packet.packetFlags & SYS_PKT_FLAG_REPAIR) != 0;
  if (d.found && !repair) {
    Msg(SESSION, "Ses: %h Client not wanting to repair, deleting session, starting new session",
        d.found);
    PrvQueueSessionRelease(d.found);
    return SVC_NOT_FOUND;
  }
  if (d.found) {
    // The repair work item owns the socket from here.
    return PrvQueueServerRepair(d.found, socket);
  }
  if (repair) {
    // A repair meant for another node gets no hang-up: that would end the client's whole repair,
    // though the right node may answer at its next address.
    if (SvcCompareGuid(&packet.peerNodeId, &SvcGetGlobalDataEx()->nodeId) != 0)
      return SVC_UNEXPECTED_PACKET;
    PrvSendSessionHup(socket, 0);
    return SVC_SESSION_REFUSED;
  }
  // Old sessions are cleared only for a primary that reports no others to this node; with a count
  // of 1, one of them may still be in use.
  if (packet.mode != SES_MODE_PRIMARY || packet.otherSessions != 0) return SVC_NOT_FOUND;
  PrvForEachSession(FindStalePrimary, &d);
  for (uint64_t handle : stale) {
    Msg(SESSION, "Ses: %h Primary node re-connecting, releasing old session", handle);
    PrvQueueSessionRelease(handle);
  }
  return SVC_NOT_FOUND;
}

}  // namespace

// Peeks without the lock, so a slow newcomer does not hold up the decisions about others. Watching
// the socket during the peeks is what lets a stop end them.
uint32_t PrvAcceptanceDecision(_tagSYSSOCKET* socket) {
  _tagSYSSESCONNECT packet;
  PrvWatchNewcomerSocket(socket);
  uint32_t status = PeekConnect(socket, &packet);
  PrvForgetNewcomerSocket(socket);
  if (status != SVC_OK) return status;
  {
    std::lock_guard<std::mutex> guard(g_decisionLock);
    status = Decide(socket, packet);
  }
  // Runs after the guard is gone, so other newcomers can be decided on during the pause.
  if (status == SVC_SESSION_REFUSED) RefusePause();
  return status;
}
