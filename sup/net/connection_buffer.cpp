/*
 * Hands out, swaps and resizes the I/O buffer in a connection's request slot and brackets one
 * command on it. A call looks the handle up again and pins the record while it works.
 * SvcLockConnection keeps its pin beyond the call and SvcUnlockConnection gives it back, so the
 * record outlasts the time the command lock is held. SvcAllocateCommand builds on both and returns
 * with the lock still held, to be ended by SvcReleaseCommand. Packet pointers are good only until
 * the next resize or switch.
 */
#include "sup/net/connection_buffer.h"

#include <cstring>

#include "sup/core/handle_table.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace {

// A pin of the connection for the length of one call.
class Pinned {
 public:
  explicit Pinned(uint64_t conn) : conn_(conn) {
    // A failed lookup leaves con_ null, which makes get() return null and the destructor skip the
    // put, so a caller has only get() to test.
    if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con_) != SVC_OK) con_ = nullptr;
  }
  ~Pinned() {
    if (con_) SvcPutPointer(HANDLE_TYPE_CONNECTION, conn_, &con_);
  }
  // A copy would give the same pin back twice.
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;

  _tagSYSCON* get() const { return con_; }
  _tagSYSCON* operator->() const { return con_; }

 private:
  uint64_t conn_;
  _tagSYSCON* con_ = nullptr;
};

uint32_t Resize(const char* file, uint32_t line, _tagSYSCON* con, uint32_t flags, uint32_t length,
                _tagSYSCMD_HDR** packet) {
  // A packet is never smaller than its header: a length of 10 asks for 48. Only this local copy is
  // raised, so the caller's own length stays 10.
  if (length < SYS_CMD_HEADER_LENGTH) length = SYS_CMD_HEADER_LENGTH;
  uint32_t status = PrvCheckCommandLength(length);
  if (status == SVC_OK)
    status = SvcResizeIOBuffer_Trace(file, line, flags, length, &con->requestSlot.buffer);
  // Read after the resize, since the buffer may have moved.
  if (status == SVC_OK && packet) *packet = SvcIOBufferPacket(con->requestSlot.buffer);
  return status;
}

}  // namespace

uint32_t SvcGetConnectionIOBuffer(uint64_t conn, _tagSYSIO** buffer) {
  if (buffer == nullptr) return SVC_BAD_ARGUMENT;
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  *buffer = con->requestSlot.buffer;
  return SVC_OK;
}

uint32_t SvcSetConnectionIOBuffer_Trace(const char* file, uint32_t line, uint64_t conn,
                                        _tagSYSIO* buffer) {
  if (PrvCheckIOBuffer(buffer) != SVC_OK) return SVC_BAD_ARGUMENT;
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  Msg(IOBUFF, "Buff: %p Replaced to %p in connection %h in %s, line %lu", con->requestSlot.buffer,
      buffer, conn, file, line);
  // The old buffer is only unhooked, not freed; a caller that still needs it fetches it first with
  // SvcGetConnectionIOBuffer.
  con->requestSlot.buffer = buffer;
  return SVC_OK;
}

uint32_t SvcSwitchConnectionIOBufferEx_Trace(const char* file, uint32_t line, uint64_t conn,
                                             uint32_t copyHeader, _tagSYSIO* buffer,
                                             _tagSYSIO** previous) {
  if (previous == nullptr || PrvCheckIOBuffer(buffer) != SVC_OK) return SVC_BAD_ARGUMENT;
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  _tagSYSIO* old = con->requestSlot.buffer;
  // An empty slot has no header to carry over, and *previous then becomes null.
  if (copyHeader && old != nullptr)
    memcpy(SvcIOBufferPacket(buffer), SvcIOBufferPacket(old), SYS_CMD_HEADER_LENGTH);
  Msg(IOBUFF, "Buff: %p Switched to %p in %s, line %lu", old, buffer, file, line);
  con->requestSlot.buffer = buffer;
  *previous = old;
  return SVC_OK;
}

uint32_t SvcSwitchConnectionIOBuffer_Trace(const char* file, uint32_t line, uint64_t conn,
                                           _tagSYSIO* buffer, _tagSYSIO** previous) {
  return SvcSwitchConnectionIOBufferEx_Trace(file, line, conn, 1, buffer, previous);
}

uint32_t SvcGetConnectionBuffer(uint64_t conn, uint32_t* capacity, _tagSYSCMD_HDR** packet) {
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  _tagSYSIO* buffer = con->requestSlot.buffer;
  if (capacity) *capacity = buffer ? buffer->capacity : 0;
  if (packet) *packet = buffer ? SvcIOBufferPacket(buffer) : nullptr;
  return SVC_OK;
}

uint32_t SvcGetConnectionBufferLength(uint64_t conn, uint32_t* size) {
  if (size == nullptr) return SVC_BAD_ARGUMENT;
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  _tagSYSIO* buffer = con->requestSlot.buffer;
  *size = buffer ? buffer->capacity + static_cast<uint32_t>(sizeof(_tagSYSIO)) : 0;
  return SVC_OK;
}

uint32_t SvcResizeConnectionBuffer_Trace(const char* file, uint32_t line, uint64_t conn,
                                         uint32_t flags, uint32_t length, _tagSYSCMD_HDR** packet) {
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  return Resize(file, line, con.get(), flags, length, packet);
}

uint32_t SvcResizeConnectionBufferAndSetCommandLength_Trace(const char* file, uint32_t line,
                                                            uint64_t conn, uint32_t flags,
                                                            uint32_t length,
                                                            _tagSYSCMD_HDR** packet) {
  Pinned con(conn);
  if (!con.get()) return SVC_CONNECTION_INVALID;
  _tagSYSCMD_HDR* moved = nullptr;
  uint32_t status = Resize(file, line, con.get(), flags, length, &moved);
  if (status == SVC_OK) status = SvcSetCommandLength(moved, length);
  if (status == SVC_OK && packet) *packet = moved;
  return status;
}

uint32_t SvcLockConnection(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  // The pin is taken before the wait for the lock, so the record stays in place while a thread
  // waits here.
  uint32_t status = SvcLockResource(con->commandLock);
  // The pin stays with the lock until SvcUnlockConnection.
  if (status != SVC_OK) SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  return status;
}

uint32_t SvcUnlockConnection(uint64_t conn) {
  _tagSYSCON* con = nullptr;
  if (SvcGetPointer(HANDLE_TYPE_CONNECTION, conn, &con) != SVC_OK) return SVC_CONNECTION_INVALID;
  uint32_t status = SvcUnlockResource(con->commandLock);
  // Two pins are due: the one this call took and the one SvcLockConnection left. With no other
  // users the count is 1 after the lock, 2 after the lookup here, and the two puts bring it to 0.
  // Each put takes the address of a pointer, hence the second variable.
  _tagSYSCON* held = con;
  SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &con);
  // Only the owner of the lock holds its pin.
  if (status == SVC_OK) SvcPutPointer(HANDLE_TYPE_CONNECTION, conn, &held);
  return status;
}

uint32_t SvcAllocateCommand(uint64_t conn, uint32_t serviceId, uint32_t commandId, uint32_t length,
                            _tagSYSCMD_HDR** packet) {
  if (packet == nullptr) return SVC_BAD_ARGUMENT;
  uint32_t status = SvcLockConnection(conn);
  if (status != SVC_OK) return status;
  {
    Pinned con(conn);
    _tagSYSCMD_HDR* p = nullptr;
    // Tested under the lock, since the connection may have died while this thread waited for it.
    if (!con.get() || con->deadCount != 0) {
      status = SVC_CONNECTION_INVALID;
    } else {
      // Raised here too, as Resize raises only its own copy and SvcSetCommandLength below must get
      // at least 48.
      if (length < SYS_CMD_HEADER_LENGTH) length = SYS_CMD_HEADER_LENGTH;
      status = Resize(__FILE__, __LINE__, con.get(), 0, length, &p);
    }
    if (status == SVC_OK) {
      SvcSetCommandHeader(p, serviceId, commandId);
      status = SvcSetCommandLength(p, length);
    }
    if (status == SVC_OK) {
      *packet = p;
      return SVC_OK;
    }
  }
  // Reached on failure only, after the block's own pin has gone; this drops the lock with its pin,
  // and *packet stays unwritten.
  SvcUnlockConnection(conn);
  return status;
}

uint32_t SvcReleaseCommand(uint64_t conn) { return SvcUnlockConnection(conn); }
