// One catalog command on a connection: Allocate locks the connection and
// sizes its one buffer, the caller fills the request from offset 48,
// Submit sends it and waits (the reply replaces the request), the caller
// reads the reply, and the destructor releases the connection's command.
// No pointer into the buffer outlives the object.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"

class DtbCommand {
 public:
  explicit DtbCommand(uint64_t connection) : connection_(connection) {}
  ~DtbCommand() { Release(); }
  DtbCommand(const DtbCommand&) = delete;
  DtbCommand& operator=(const DtbCommand&) = delete;

  // A command of service 0x32020202; 43 for a dead or missing connection.
  uint32_t Allocate(uint32_t commandId, uint32_t length);
  // The reply's status, or the transport's.
  uint32_t Submit();
  // Makes the buffer a fresh request again (header and length) for the
  // next chunk of a repeated command; the buffer is not reallocated.
  uint32_t Reset(uint32_t commandId, uint32_t length);
  void Release();

  template <typename T>
  T* As() const {
    return reinterpret_cast<T*>(packet_);
  }
  uint8_t* Bytes() const { return reinterpret_cast<uint8_t*>(packet_); }
  // The payload bytes of the reply; 36 (traced) when its command length is
  // below 48 or beyond the connection's buffer.
  uint32_t ReplyPayload(uint32_t* length) const;
  // The object id at +48 of the reply; 36 (traced) when the reply is too
  // short to hold one, the output then untouched.
  uint32_t ReplyId(_tagGuid* objectId) const;

 private:
  uint64_t connection_;
  _tagSYSCMD_HDR* packet_ = nullptr;
  bool allocated_ = false;
};
