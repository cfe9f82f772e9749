// A file of a peer, opened with a catalog ticket and read and written
// through the support service's remote file commands over a connection.
// The handle is the peer's (high word 0); the offset and the buffer are
// the base's. The local operations of the base (open by path, exact reads
// and writes, length) do not apply to a remote file.
//
// Copies name the same remote file and share the connection without
// owning it; each one's destruction closes the remote file. Failed
// commands throw TQ::YError at level 24, but Close ignores the answer.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup++/file/y_file.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YRemoteFile : public YFile {
 public:
  YRemoteFile() = default;
  YRemoteFile(const YConnection& connection, const _tagDTBTKT& ticket, unsigned long pathIndex,
              unsigned long mode, const YString& path);
  YRemoteFile(const YRemoteFile& other) = default;
  YRemoteFile& operator=(const YRemoteFile& other) = default;
  ~YRemoteFile() override;

  // Opens index + path on the peer in the mode; the offset stays as it
  // was. An open file is forgotten, not closed (the peer closes it with
  // the connection). A failure leaves the object as it was.
  void Open(const YConnection& connection, const _tagDTBTKT& ticket, unsigned long pathIndex,
            unsigned long mode, const YString& path);
  // Closes the peer's file whatever it answers; then no connection, handle
  // 0. Nothing when closed.
  void Close() override;
  uint32_t ReadEx(uint32_t length, void* buffer) override;
  uint32_t ReadEx(const uint64_t& offset, uint32_t length, void* buffer) const override;
  uint32_t WriteEx(uint32_t length, const void* buffer) override;
  uint32_t WriteEx(const uint64_t& offset, uint32_t length, const void* buffer) const override;

  using YFile::Open;

 private:
  YConnection m_connection;
};

}  // namespace TQ
