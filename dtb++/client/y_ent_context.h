// The class layer's handle on a catalog client context. An object owns its
// context only when it allocated it; copies and constructions from a
// handle share it, and only the owner releases it.
//
// Failures throw TQ::YError with the function layer's status: level 400,
// the two Login forms at level 24. Release and the destructor never throw.
// One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"

namespace DTB {

class YEntContext : public TQ::YOwnedBase {
 public:
  YEntContext();
  explicit YEntContext(uint64_t handle);
  YEntContext(const YEntContext& other);
  // Allocate (flags), then Authenticate (ticket, 0).
  YEntContext(const _tagDTBTKT& ticket, uint32_t flags);
  // Allocate (flags), then Login with the four.
  YEntContext(const TQ::YString& connect, const TQ::YString& user, const TQ::YString& password,
              uint32_t flags);
  ~YEntContext() override;

  // Release, then shares the other's handle.
  YEntContext& operator=(const YEntContext& other);

  operator uint64_t() const { return m_handle; }

  // Releases an owned context; then no handle, not owner.
  void Release();
  // Nothing when a handle is held; else allocates one and owns it.
  void Allocate(uint32_t flags);
  void Authenticate(const _tagDTBTKT& ticket, uint32_t flags);
  // The default user (message 0x280057) with an empty password over the
  // session layer's default endpoint.
  void Login(uint32_t flags);
  void Login(const TQ::YString& connect, const TQ::YString& user, const TQ::YString& password,
             uint32_t flags);
  _tagDTBTKT GetTicket() const;
  // The context's connection, shared.
  TQ::YConnection GetConnection() const;

 private:
  uint64_t m_handle;
};

}  // namespace DTB
