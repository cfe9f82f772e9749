/*
 * Wraps a connection handle and turns failed service calls into raised errors. Open obtains a
 * handle and makes the object its owner; copying or wrapping an existing handle takes over the
 * number alone, so the release is left to the object that allocated it. Command calls pass the
 * handle on to the service layer, while the getters and flag changes reach into the connection
 * record through a short-lived YResourcePtr.
 */
#include "sup++/net/y_connection.h"

#include <cstring>
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_resource.h"
#include "sup++/net/y_connect.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/connect_text.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session_request.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YConnection";

}  // namespace

YConnection::YConnection() : YOwnedBase("YConnection"), m_handle(0) {}

// Shares the handle without taking ownership, so the copy is of use only as long as the owner
// keeps the connection.
YConnection::YConnection(const YConnection& other)
    : YOwnedBase("YConnection"), m_handle(other.m_handle) {}

YConnection::YConnection(uint64_t handle) : YOwnedBase("YConnection"), m_handle(handle) {}

YConnection::YConnection(const YConnect& connect, const YString& purpose, uint32_t flags)
    : YOwnedBase("YConnection"), m_handle(0) {
  // If this raises, the destructor does not run, but nothing is lost: Open stores a handle only
  // after success.
  Allocate(connect, purpose, flags);
}

YConnection::~YConnection() { Release(); }

YConnection& YConnection::operator=(const YConnection& other) {
  // Without this check Release would zero the handle before it is copied, and self-assignment
  // would drop the connection.
  if (&other == this) return *this;
  Release();
  m_handle = other.m_handle;
  return *this;
}

// Works on a local handle and stores it together with the ownership only on success, so a failure
// leaves both members as they were.
void YConnection::Open(const _tagSYSCONNECT* connect, const YString& purpose, uint32_t flags) {
  uint64_t handle = 0;
  const uint32_t status = SvcAllocateConnection(connect, purpose, flags, &handle);
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YConnection::Allocate");
  m_handle = handle;
  TakeOwnership();
}

void YConnection::Allocate(const YConnect& connect, const YString& purpose, uint32_t flags) {
  // The old connection goes first, so if Open raises the object is left empty with handle 0.
  Release();
  Open(connect, purpose, flags);
}

void YConnection::Allocate(uint64_t connection, const YString& purpose, uint32_t flags) {
  _tagSYSCONNECT connect;
  {
    // The inner scope ends the hold on the source record before the new connection is allocated;
    // only the copied descriptor is needed from then on.
    YResourcePtr<_tagSYSCON> record(HANDLE_TYPE_CONNECTION, connection);
    connect = record->connect;
  }
  Open(&connect, purpose, flags);
}

// The packet pointer is dropped here; GetPacket asks the service for it again when it is needed.
void YConnection::AllocateCommand(uint32_t serviceId, uint32_t commandId) {
  _tagSYSCMD_HDR* packet = nullptr;
  const uint32_t status = SvcAllocateCommand(m_handle, serviceId, commandId, 0, &packet);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YConnection::AllocateCommand");
}

void YConnection::ReleaseCommand() { SvcReleaseCommand(m_handle); }

// Fetches the packet on each call and caches nothing, so a packet that has moved is still found.
// Errors carry the name GetCommandBuffer.
_tagSYSCMD_HDR* YConnection::GetPacket() const {
  _tagSYSCMD_HDR* packet = nullptr;
  const uint32_t status = SvcGetConnectionBuffer(m_handle, nullptr, &packet);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YConnection::GetCommandBuffer");
  return packet;
}

void YConnection::SubmitRequest(uint32_t flags, uint32_t timeout) {
  _tagSYSCMD_HDR* packet = nullptr;
  const uint32_t status = SvcSubmitRequestEx(m_handle, flags, timeout, &packet);
  if (status != SVC_OK) {
    // The status is written into the text as well, so status 57 ends the message with "error code
    // 57".
    const std::string info =
        "Failed to execute remote request with error code " + std::to_string(status);
    YRaiseInfo(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YConnection::SubmitRequest",
               info.c_str());
  }
}

// Only an owned, nonzero handle is given back to the service. Both members are then cleared, which
// makes a second call, such as the one from the destructor, do nothing.
void YConnection::Release() {
  if (m_handle != 0 && IsOwned()) SvcReleaseConnection(m_handle);
  m_handle = 0;
  ReleaseOwnership();
}

YHeapPtr<_tagSYSADR> YConnection::GetRemoteHostAddresses() const {
  uint32_t count = 0;
  _tagSYSADR* addresses = nullptr;
  const uint32_t status = SvcGetRemoteHostAddresses(m_handle, &count, &addresses, 0, nullptr);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YConnection::GetRemoteHostAddresses");
  // The size is in bytes, hence the count times the record size. The service's array may be
  // released only after this line has read from it.
  YHeapPtr<_tagSYSADR> copy(addresses, count * static_cast<uint32_t>(sizeof(_tagSYSADR)),
                            "Remote connection address buffers");
  if (addresses) SvcReleaseMemory(addresses);
  return copy;
}

uint32_t YConnection::GetSessionRepairCount() const {
  uint32_t count = 0;
  const uint32_t status = SvcGetSessionRepairCountFromConn(m_handle, &count);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YConnection::GetSessionRepairCount");
  return count;
}

uint64_t YConnection::GetSessionResource() const {
  YResourcePtr<_tagSYSCON> record(HANDLE_TYPE_CONNECTION, m_handle);
  return record->session;
}

YString YConnection::GetPurpose() const {
  YResourcePtr<_tagSYSCON> record(HANDLE_TYPE_CONNECTION, m_handle);
  // The length is bounded by the field size, so a purpose that fills the whole array without a
  // terminator is still read correctly.
  return YString(std::string(record->purpose, strnlen(record->purpose, sizeof record->purpose)));
}

uint32_t YConnection::GetFlags() const {
  YResourcePtr<_tagSYSCON> record(HANDLE_TYPE_CONNECTION, m_handle);
  return record->flags;
}

void YConnection::AddFlags(uint32_t flags) {
  // Setting bits is a read followed by a write; the lock keeps a concurrent AddFlags or
  // RemoveFlags under the same lock from losing one of the changes. Both methods take it before
  // the record.
  std::lock_guard<std::mutex> guard(m_flagLock);
  YResourcePtr<_tagSYSCON> record(HANDLE_TYPE_CONNECTION, m_handle);
  record->flags |= flags;
}

void YConnection::RemoveFlags(uint32_t flags) {
  std::lock_guard<std::mutex> guard(m_flagLock);
  YResourcePtr<_tagSYSCON> record(HANDLE_TYPE_CONNECTION, m_handle);
  // Clears just the given bits: flags 7 with 2 removed leaves 5, and bits that were not set stay
  // clear.
  record->flags &= ~flags;
}

}  // namespace TQ
