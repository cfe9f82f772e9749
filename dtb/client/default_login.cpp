/*
 * Fills up to three caller buffers with login defaults, emptying them first so that an early
 * return leaves no stale text. User and domain are read through one profile handle, which is
 * closed before the password is fetched by a call that takes no handle. Only a failed open is
 * reported to the caller.
 */
#include "dtb/client/default_login.h"

#include "sup/config/default_password.h"
#include "sup/config/profile_api.h"
#include "sup/trace/message_text.h"

namespace {

const uint32_t kDefaultUserMessage = 0x280057;

void Empty(uint32_t size, char* out) {
  if (out && size != 0) out[0] = 0;
}

}  // namespace

uint32_t EntGetDefaultLogin(uint32_t domainSize, char* domain, uint32_t userSize, char* user,
                            uint32_t passwordSize, char* password) {
  Empty(domainSize, domain);
  Empty(userSize, user);
  Empty(passwordSize, password);
  uint64_t profile = 0;
  uint32_t status = SvcOpenSystemProfile(&profile);
  if (status != 0) return status;
  if (user && userSize != 0)
    SvcGetProfileString(profile, "configuration", "lastUser", SvcGetMessagePtr(kDefaultUserMessage),
                        userSize, user);
  if (domain && domainSize != 0) {
    uint32_t line = 0;
    // A nonzero result means no key was delivered, so the buffer is emptied again whatever the
    // search left in it.
    if (SvcFindFirstProfileKeyInSection(profile, "domainList", domainSize, domain, 0, nullptr,
                                        &line) != 0)
      domain[0] = 0;
  }
  SvcCloseSystemProfile(profile);
  if (password && passwordSize != 0) SvcGetDefaultPassword(passwordSize, password);
  return 0;
}
