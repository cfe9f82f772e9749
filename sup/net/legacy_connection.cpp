// The legacy protocol's connect exchange and its request translation.
#include "sup/net/legacy_connection.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/net/address_text.h"
#include "sup/net/io_buffer.h"
#include "sup/net/socket.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Sends the header alone. length counts the header plus any data, and the caller must send that
// data right after it.
uint32_t SendHeader(_tagSYSSOCKET* socket, uint16_t type, uint32_t serviceId, uint32_t commandId,
                    uint32_t length, uint32_t ccode) {
  _tagSYSLEGACYHDR header = {type, 0, serviceId, commandId, length, ccode};
  return SvcSend(socket, sizeof(header), &header);
}

// Waits for the reply's first bytes, sending a keep-alive header after each
// timeoutConnect that passes without data.
uint32_t AwaitReply(_tagSYSSOCKET* socket) {
  // A configured timeout of 0 would leave no waiting time between keep-alives, so 10000 is used
  // instead.
  uint32_t step = SvcGetGlobalDataEx()->connectTimeout;
  if (step == 0) step = 10000;
  // There is no limit on the number of rounds: a slow command is waited for until data arrives,
  // the wait fails with a socket error or a keep-alive cannot be sent.
  for (;;) {
    // Cleared before each wait, since an error left from an earlier call would make a plain
    // time-out look like a broken socket.
    socket->lastError = 0;
    uint32_t status = SvcWaitForRecv(socket, step);
    if (status == SVC_OK) return SVC_OK;
    // A time-out leaves no system error behind; anything else ends the wait.
    if (status != SVC_SOCKET_WAIT_FAILED || socket->lastError != 0) return status;
    status = SendHeader(socket, SYS_LEGACY_KEEP_ALIVE, 0, 0, SYS_LEGACY_KEEP_ALIVE_LENGTH, 0);
    if (status != SVC_OK) return status;
  }
}

// Reads the reply header and data into the request buffer as a normal reply.
uint32_t ReadReply(_tagSYSCON* con) {
  _tagSYSLEGACYHDR header = {};
  uint32_t status = SvcRecv(&con->legacySocket, sizeof(header), &header);
  if (status != SVC_OK) return status;
  // The length comes from the peer. The lower bound keeps the data length from going below zero;
  // the upper bound is computed by subtracting from the maximum, so a huge header.length cannot
  // wrap past it.
  if (header.type != SYS_LEGACY_REPLY || header.length < SYS_LEGACY_HEADER_LENGTH ||
      header.length >
          PrvGetMaxCommandLength() - (SYS_CMD_HEADER_LENGTH - SYS_LEGACY_HEADER_LENGTH)) {
    Msg(SESSION, "SesLegacy: Unexpected reply type 0x%x length %lu from host: %s", header.type,
        header.length, con->peerHostName);
    return SVC_UNEXPECTED_PACKET;
  }
  // Both lengths include their own header, so only the difference between the headers is added. A
  // reply of exactly SYS_LEGACY_HEADER_LENGTH becomes a packet of SYS_CMD_HEADER_LENGTH with no
  // data.
  const uint32_t length = header.length + (SYS_CMD_HEADER_LENGTH - SYS_LEGACY_HEADER_LENGTH);
  status = SvcResizeIOBuffer(0, length, &con->requestSlot.buffer);
  if (status != SVC_OK) return status;
  // Fetched after the resize because the buffer may have moved. The reply overwrites the request
  // from here on, so the caller's earlier packet pointer must not be used again.
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(con->requestSlot.buffer);
  std::memset(packet, 0, SYS_CMD_HEADER_LENGTH);
  packet->type = SYS_PKT_COMMAND_REPLY;
  packet->serviceId = header.serviceId;
  packet->commandId = header.commandId;
  packet->commandLength = length;
  packet->ccode = header.ccode;
  status = SvcRecv(&con->legacySocket, length - SYS_CMD_HEADER_LENGTH,
                   reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH);
  if (status != SVC_OK) packet->ccode = status;
  return SVC_OK;
}

}  // namespace

// Each step runs only if the one before it succeeded, and failures after the socket's allocation
// meet at one exit that releases it. On success the socket stays open in con for PrvLegacyRequest.
uint32_t PrvOpenLegacyConnection(_tagSYSCON* con, const _tagSYSCONNECT* connect) {
  _tagSYSSOCKET* socket = &con->legacySocket;
  uint32_t status = SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, socket);
  if (status != SVC_OK) return status;
  SvcSetSocketRecvTimeout(socket, SYS_LEGACY_RECV_TIMEOUT);
  status = SvcConnect(socket, &connect->node);

  _tagSYSLEGACYCONNECT packet = {};
  if (status == SVC_OK) {
    // In the connect packets the header's commandId field carries the protocol revision: 259 goes
    // out here, and the peer's revision is read from the same field of the reply.
    packet.header = {SYS_LEGACY_CONNECT, 4, 0, SYS_API_REVISION, SYS_LEGACY_CONNECT_LENGTH, 0};
    packet.connection = static_cast<uint32_t>(con->handle);
    packet.number = con->number;
    packet.random = con->random;
    SvcGetAddressFromString("localhost", &packet.localhost);
    char node[64] = {};
    SvcGetNodeName(sizeof(node), node);
    Utf8ncpy(packet.nodeName, node, sizeof(packet.nodeName));
    Utf8ncpy(packet.purpose, con->purpose, sizeof(packet.purpose));
    status = SvcSend(socket, sizeof(packet), &packet);
  }
  if (status == SVC_OK) status = SvcWaitForRecv(socket, SYS_LEGACY_CONNECT_WAIT);
  // The reply is received over the request in the same structure, so connection and nodeName hold
  // the peer's values afterwards.
  if (status == SVC_OK) status = SvcRecv(socket, sizeof(packet), &packet);
  if (status == SVC_OK && packet.header.type != SYS_LEGACY_CONNECT_REPLY)
    status = SVC_NOT_INITIALISED;
  if (status != SVC_OK) {
    Msg(SESSION, "SesLegacy: Failed to allocate legacy connection to %a (%e)", &connect->node,
        status);
    SvcReleaseSocket(socket);
    return status;
  }
  con->revision = packet.header.commandId;
  con->remoteHandle = packet.connection;
  // The name from the peer may fill its field without a terminator. Copying it into a larger
  // zeroed array supplies one; this holds only while nodeName is shorter than the 32 bytes of
  // host.
  char host[32] = {};
  std::memcpy(host, packet.nodeName, sizeof(packet.nodeName));
  Utf8ncpy(con->peerHostName, host, sizeof(con->peerHostName));
  // Set only once the exchange has succeeded, so a failed open never marks the connection as
  // legacy.
  con->flags |= SYS_CON_LEGACY;
  Msg(SESSION, "SesLegacy: Allocated legacy connection to host: %s purpose: %s", con->peerHostName,
      con->purpose);
  return SVC_OK;
}

// The mutex is held for the whole exchange, including the wait for the reply, so that two requests
// cannot mix their bytes on the one stream. Other users of this mutex wait just as long.
uint32_t PrvLegacyRequest(_tagSYSCON* con) {
  SvcLockResource(con->mutex);
  _tagSYSSOCKET* socket = &con->legacySocket;
  _tagSYSCMD_HDR* packet = SvcIOBufferPacket(con->requestSlot.buffer);
  // A commandLength at or below the header size counts as no data; a plain subtraction would wrap
  // to a huge unsigned length.
  const uint32_t dataLength = packet->commandLength > SYS_CMD_HEADER_LENGTH
                                  ? packet->commandLength - SYS_CMD_HEADER_LENGTH
                                  : 0;
  uint32_t status = SendHeader(socket, SYS_LEGACY_REQUEST, packet->serviceId, packet->commandId,
                               dataLength + SYS_LEGACY_HEADER_LENGTH, packet->ccode);
  if (status == SVC_OK && dataLength != 0)
    status =
        SvcSend(socket, dataLength, reinterpret_cast<uint8_t*>(packet) + SYS_CMD_HEADER_LENGTH);
  if (status == SVC_OK) status = AwaitReply(socket);
  if (status == SVC_OK) status = ReadReply(con);
  // After a failed exchange the stream is out of step: later commands fail.
  if (status != SVC_OK) PrvCloseLegacyConnection(con);
  SvcUnlockResource(con->mutex);
  return status;
}

// Does nothing unless the socket is open. PrvLegacyRequest calls this with con->mutex held, and no
// lock is taken here.
void PrvCloseLegacyConnection(_tagSYSCON* con) {
  if (con->legacySocket.open) SvcReleaseSocket(&con->legacySocket);
}
