/*
 * Opens, reads, writes and closes a peer's file by sending PrvRemote commands over a connection.
 * Open stores the peer's handle together with the connection, and the later commands need both.
 * Reads and writes without an offset take a detour through YFileBase and end in the offset forms
 * here. A command that fails throws, except in Close.
 */
#include "sup++/file/y_remote_file.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/file/remote_file.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YRemoteFile";

void Check(uint32_t status, uint32_t line, const char* function) {
  if (status != SVC_OK) YRaise(SUP_EXC, status, YERROR_KIND_STATUS, line, kSource, function);
}

}  // namespace

YRemoteFile::YRemoteFile(const YConnection& connection, const _tagDTBTKT& ticket,
                         unsigned long pathIndex, unsigned long mode, const YString& path) {
  Open(connection, ticket, pathIndex, mode, path);
}

YRemoteFile::~YRemoteFile() { Close(); }

void YRemoteFile::Open(const YConnection& connection, const _tagDTBTKT& ticket,
                       unsigned long pathIndex, unsigned long mode, const YString& path) {
  // Bytes 0-3, 8-11, 16-19 and 20-23 of the ticket travel.
  const uint32_t words[4] = {static_cast<uint32_t>(ticket.word0),
                             static_cast<uint32_t>(ticket.word1), ticket.word2, ticket.word3};
  // Received in a local, because Check may throw: the members change only after the peer has
  // accepted the open.
  uint64_t handle = 0;
  Check(PrvRemoteOpenFileWithTicket(connection.GetHandle(), static_cast<uint32_t>(pathIndex), words,
                                    static_cast<uint32_t>(mode), path.c_str(), &handle),
        __LINE__, "TQ::YRemoteFile::Open");
  m_handle = handle;
  m_connection = connection;
}

void YRemoteFile::Close() {
  // The connection, not m_handle, tells whether a file is open, so a default-constructed object
  // sends nothing.
  if (m_connection.GetHandle() != 0) PrvRemoteCloseFile(m_connection.GetHandle(), m_handle);
  m_connection = YConnection();
  m_handle = 0;
}

// The base's current-offset forms call the offset forms below.
uint32_t YRemoteFile::ReadEx(uint32_t length, void* buffer) {
  return YFileBase::ReadEx(length, buffer);
}

uint32_t YRemoteFile::ReadEx(const uint64_t& offset, uint32_t length, void* buffer) const {
  // A null buffer means the base's m_buffer, which this const method then changes.
  const bool own = buffer == nullptr;
  if (own) {
    m_buffer.Grow(length);
    buffer = m_buffer.GetVoidPtr();
  }
  // Goes in as the length wanted and comes back as the length that is returned to the caller.
  uint32_t count = length;
  Check(PrvRemoteReadFile(m_connection.GetHandle(), m_handle, offset, &count, buffer), __LINE__,
        "TQ::YRemoteFile::ReadEx");
  if (own && m_buffer.Size() < count) m_buffer.Resize(count, false);
  return count;
}

uint32_t YRemoteFile::WriteEx(uint32_t length, const void* buffer) {
  return YFileBase::WriteEx(length, buffer);
}

uint32_t YRemoteFile::WriteEx(const uint64_t& offset, uint32_t length, const void* buffer) const {
  uint32_t count = length;
  Check(PrvRemoteWriteFile(m_connection.GetHandle(), m_handle, offset, &count, buffer), __LINE__,
        "TQ::YRemoteFile::WriteEx");
  return count;
}

}  // namespace TQ
