/*
 * Wraps a context handle and remembers whether this object allocated it. Allocate is the only
 * place where ownership is taken, and the login and authentication calls go through it, so they
 * work on an empty object as well as on one that shares a handle. Release is the counterpart for
 * the destructor, assignment and failed constructions. Status codes become exceptions through
 * YEntCheck.
 */
#include "dtb++/client/y_ent_context.h"

#include "dtb++/client/y_ent_check.h"
#include "dtb/client/context.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_resource.h"
#include "sup/trace/message_text.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntContext";
const uint32_t kDefaultUserMessage = 0x280057;

}  // namespace

YEntContext::YEntContext() : YOwnedBase("YEntContext"), m_handle(0) {}

YEntContext::YEntContext(uint64_t handle) : YOwnedBase("YEntContext"), m_handle(handle) {}

// The base is built afresh instead of being copied, so ownership does not pass to the copy.
YEntContext::YEntContext(const YEntContext& other)
    : YOwnedBase("YEntContext"), m_handle(other.m_handle) {}

YEntContext::YEntContext(const _tagDTBTKT& ticket, uint32_t flags)
    : YOwnedBase("YEntContext"), m_handle(0) {
  Allocate(flags);
  try {
    // The handle is already held, so the Allocate inside Authenticate does nothing and the 0 has
    // no effect.
    Authenticate(ticket, 0);
  } catch (...) {
    // No destructor runs for a failed construction.
    Release();
    throw;
  }
}

YEntContext::YEntContext(const TQ::YString& connect, const TQ::YString& user,
                         const TQ::YString& password, uint32_t flags)
    : YOwnedBase("YEntContext"), m_handle(0) {
  Allocate(flags);
  try {
    Login(connect, user, password, flags);
  } catch (...) {
    Release();
    throw;
  }
}

YEntContext::~YEntContext() { Release(); }

YEntContext& YEntContext::operator=(const YEntContext& other) {
  // Without this test, Release would clear the very handle that is about to be copied.
  if (&other == this) return *this;
  Release();
  m_handle = other.m_handle;
  return *this;
}

void YEntContext::Release() {
  // Sharers just forget the handle. Setting it to 0 afterwards makes a second Release harmless.
  if (m_handle != 0 && IsOwned()) EntReleaseContext(m_handle);
  m_handle = 0;
  ReleaseOwnership();
}

void YEntContext::Allocate(uint32_t flags) {
  // With a handle held, the flags are ignored.
  if (m_handle != 0) return;
  uint64_t handle = 0;
  YEntCheck(EntAllocateContextEx(flags, &handle), CRITICAL, __LINE__, kSource,
            "DTB::YEntContext::Allocate");
  // A failed allocation throws before this point, so the object keeps handle 0 and is not an
  // owner.
  m_handle = handle;
  TakeOwnership();
}

void YEntContext::Authenticate(const _tagDTBTKT& ticket, uint32_t flags) {
  Allocate(flags);
  YEntCheck(EntAuthenticate(m_handle, &ticket), CRITICAL, __LINE__, kSource,
            "DTB::YEntContext::Authenticate");
}

void YEntContext::Login(uint32_t flags) {
  Allocate(flags);
  YEntCheck(EntLoginEx(m_handle, nullptr, SvcGetMessagePtr(kDefaultUserMessage), "", flags),
            SUP_EXC, __LINE__, kSource, "DTB::YEntContext::Login");
}

void YEntContext::Login(const TQ::YString& connect, const TQ::YString& user,
                        const TQ::YString& password, uint32_t flags) {
  Allocate(flags);
  // After a failed login the context stays allocated, so another attempt on the same object reuses
  // it.
  YEntCheck(EntLoginEx(m_handle, connect, user, password, flags), SUP_EXC, __LINE__, kSource,
            "DTB::YEntContext::Login");
}

_tagDTBTKT YEntContext::GetTicket() const {
  _tagDTBTKT ticket{};
  YEntCheck(EntGetContextTicket(m_handle, &ticket), CRITICAL, __LINE__, kSource,
            "DTB::YEntContext::GetTicket");
  return ticket;
}

TQ::YConnection YEntContext::GetConnection() const {
  TQ::YResourcePtr<_tagENTCTX> record(DTB_HANDLE_CONTEXT, m_handle);
  return TQ::YConnection(record->connection);
}

}  // namespace DTB
