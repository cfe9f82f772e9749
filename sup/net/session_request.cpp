// Submitting a request: in process for a local-instance connection, else
// through the connection's session.
#include "sup/net/session_request.h"

#include "sup/core/handle_table.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/legacy_connection.h"
#include "sup/net/session.h"
#include "sup/service/service_registry.h"

// Runs one request on a connection and hands back its reply in the connection's own request
// buffer. The handle is pinned for the whole call, and the connection's flags choose between the
// service in this process, the legacy path and the session queue. Those three can replace the
// buffer, so *packet is fetched again even after a failure; the refusals leave it untouched. The
// reply's ccode becomes the result once the transport itself succeeded.
uint32_t SvcSubmitRequestEx(uint64_t conn, uint32_t flags, uint32_t timeoutMs,
                            _tagSYSCMD_HDR** packet) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  uint32_t status = SVC_OK;
  if (con->deadCount != 0) {
    status = SVC_CONNECTION_INVALID;
  } else if (con->flags & SYS_CON_LOCAL_INSTANCE) {
    status = SvcExecuteServiceCommand(con);
    // A handler may have moved the buffer to grow the reply, failed or not.
    *packet = SvcIOBufferPacket(con->requestSlot.buffer);
    if (status == SVC_OK) status = (*packet)->ccode;
  } else if (con->flags & SYS_CON_INCOMING) {
    status = SVC_BAD_ARGUMENT;
  } else if (con->flags & SYS_CON_LEGACY) {
    status = PrvLegacyRequest(con);
    *packet = SvcIOBufferPacket(con->requestSlot.buffer);
    if (status == SVC_OK) status = (*packet)->ccode;
  } else {
    status = PrvQueueAndWait(con, &con->requestSlot, flags, timeoutMs);
    *packet = SvcIOBufferPacket(con->requestSlot.buffer);
    if (status == SVC_OK) status = (*packet)->ccode;
  }
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  // Reached with 43 from a dead connection, from the transport or from the reply's ccode alike,
  // and after the pin has been given back.
  if (status == SVC_CONNECTION_INVALID) SvcMarkConnectionDead(conn);
  return status;
}

uint32_t SvcSubmitRequest(uint64_t conn, _tagSYSCMD_HDR** packet) {
  return SvcSubmitRequestEx(conn, 0, 0, packet);
}
