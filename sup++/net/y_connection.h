// The class layer's handle on a connection of the function layer. An
// object either owns its connection (made by Allocate, released when the
// object is destroyed or reassigned) or only refers to one that somebody
// else owns: the constructors from a handle and copies never own. Objects
// order by the handle, so they key ordered containers.
//
// Failures throw TQ::YError: Allocate (SUP_EXC, the connection layer's
// status), AllocateCommand, GetCommandBuffer and SubmitRequest (SUP_EXC,
// the status); reading the record of a connection that is gone throws
// from its pin. Release never throws.
//
// Flag changes are serialised per object; two objects on one connection
// do not share that lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup/net/command_packet.h"
#include "sup/net/connect_text.h"

namespace TQ {

class YConnect;

class YConnection : public YOwnedBase {
 public:
  YConnection();
  YConnection(const YConnection& other);
  explicit YConnection(uint64_t handle);
  YConnection(const YConnect& connect, const YString& purpose, uint32_t flags);
  ~YConnection() override;

  // Self-assignment changes nothing; otherwise Release, then the other's
  // handle, not owned.
  YConnection& operator=(const YConnection& other);

  uint64_t GetHandle() const { return m_handle; }
  operator uint64_t() const { return m_handle; }

  // Release, then open a connection to the descriptor and own it.
  void Allocate(const YConnect& connect, const YString& purpose, uint32_t flags);
  // Opens and owns a second connection to the peer of connection. A
  // connection already held must be released first.
  void Allocate(uint64_t connection, const YString& purpose, uint32_t flags);

  // The connection's command with the minimum length; hold it until
  // ReleaseCommand (or let a TQ::YScopeCommand do it).
  void AllocateCommand(uint32_t serviceId, uint32_t commandId);
  void ReleaseCommand();
  // The current command packet, typed.
  template <typename T>
  T* GetCommandBuffer() const {
    return reinterpret_cast<T*>(GetPacket());
  }
  _tagSYSCMD_HDR* GetPacket() const;
  // Sends the command and waits for the reply (timeout 0: the configured
  // session command timeout). A non-zero status or reply code throws with
  // "Failed to execute remote request with error code N" attached.
  void SubmitRequest(uint32_t flags, uint32_t timeout);
  // Releases an owned connection; then no handle, not owning.
  void Release();

  // A copy of the peer's addresses as its session knows them (the block's
  // size over sizeof(_tagSYSADR) is their count); throws (CRITICAL, status).
  YHeapPtr<_tagSYSADR> GetRemoteHostAddresses() const;
  // How often the connection's session was repaired; throws (SUP_EXC, status).
  uint32_t GetSessionRepairCount() const;
  uint64_t GetSessionResource() const;
  YString GetPurpose() const;
  uint32_t GetFlags() const;
  void AddFlags(uint32_t flags);
  void RemoveFlags(uint32_t flags);

  bool operator<(const YConnection& other) const { return m_handle < other.m_handle; }
  bool operator==(const YConnection& other) const { return m_handle == other.m_handle; }
  bool operator!=(const YConnection& other) const { return m_handle != other.m_handle; }

 private:
  void Open(const _tagSYSCONNECT* connect, const YString& purpose, uint32_t flags);

  uint64_t m_handle;
  std::mutex m_flagLock;
};

}  // namespace TQ
