/*
 * Builds and tears down connection records kept in the handle table. Allocation fills the record,
 * makes its two locks and two buffers, and only then marks the handle ready. Release goes the
 * other way: it marks the connection dead, withdraws the handle, frees the parts and last the
 * record. The dead count is the state the calls share, and here it is touched only under a pin.
 */
#include "sup/connection_least.h"

#include <cstring>

#include "sup/handle_table.h"
#include "sup/qword.h"
#include "sup/resource_lock.h"
#include "sup/status.h"

namespace {

void FreeParts(_tagSYSCON* con) {
  SvcReleaseIOBuffer(con->requestSlot.buffer);
  SvcReleaseIOBuffer(con->ackSlot.buffer);
  SvcReleaseResourceLock(con->commandLock);
  SvcReleaseResourceLock(con->mutex);
}

// Stops at the first failure and returns its status, leaving the parts already made in the record
// for the caller to hand to FreeParts.
uint32_t MakeParts(_tagSYSCON* con) {
  uint32_t status = SvcAllocateResourceLock("Conn: Connection multiplex", &con->commandLock);
  if (status == SVC_OK) status = SvcAllocateResourceLock("Conn: Connection mutex", &con->mutex);
  if (status == SVC_OK) status = SvcAllocateIOBuffer(0, 0, &con->requestSlot.buffer);
  if (status == SVC_OK) status = SvcAllocateIOBuffer(0, 0, &con->ackSlot.buffer);
  return status;
}

}  // namespace

uint32_t SvcAllocateLocalInstanceConnection(uint64_t* conn) {
  if (conn == nullptr) return SVC_BAD_ARGUMENT;
  *conn = 0;
  uint64_t handle = 0;
  void* data = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_CONNECTION, sizeof(_tagSYSCON),
                                        "Sup: Connection", &handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSCON* con = static_cast<_tagSYSCON*>(data);
  con->handle = handle;
  con->connect.localInstance = 1;
  con->flags = SYS_CON_LOCAL_INSTANCE;
  con->revision = SYS_API_REVISION;
  strcpy(con->purpose, "Unknown");
  strcpy(con->peerHostName, "Unknown");
  con->requestSlot.connection = con->ackSlot.connection = handle;
  status = MakeParts(con);
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_CONNECTION, handle);
  if (status != SVC_OK) {
    FreeParts(con);
    SvcReleaseResource(HANDLE_TYPE_CONNECTION, handle);
    return status;
  }
  *conn = handle;
  return SVC_OK;
}

uint32_t SvcReleaseConnection(uint64_t conn) {
  // The status is dropped because the not-ready call below catches a bad handle; that call also
  // yields the record, whose parts must go before the record itself.
  SvcMarkConnectionDead(conn);
  void* data = nullptr;
  if (SvcSetResourceNotReady(HANDLE_TYPE_CONNECTION, conn, &data) != SVC_OK)
    return SVC_CONNECTION_INVALID;
  FreeParts(static_cast<_tagSYSCON*>(data));
  return SvcReleaseResource(HANDLE_TYPE_CONNECTION, conn);
}

uint32_t SvcMarkConnectionDead(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  SvcAtomicInc(&con->deadCount);
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return SVC_OK;
}

uint32_t SvcIsConnectionDead(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  // Copied while pinned, since the record may be freed once the pin is returned.
  uint32_t dead = con->deadCount;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return dead != 0 ? SVC_CONNECTION_INVALID : SVC_OK;
}

uint32_t SvcAllocateConnectionByString(const char*, const char*, uint32_t, uint64_t* connection) {
  if (connection) *connection = 0;
  return SVC_NOT_SUPPORTED;
}
