/*
 * Logs connections in and out, changes stored passwords and decides which commands a connection
 * may run. Logins by name, object id and ticket all end in LoginAs, which writes the login area of
 * the pinned connection record under the catalog lock. The lock is taken in nested fashion: the
 * name and ticket logins hold it while calling PrvLoginObjectId, which takes it again. In logins
 * and password changes, the status of the unlock is returned only when the work itself succeeded.
 */
#include "dtb/service/login.h"

#include <openssl/crypto.h>

#include <cstring>

#include "dtb/service/connections.h"
#include "dtb/service/find_object.h"
#include "dtb/service/get_object.h"
#include "dtb/service/password.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/put_property.h"
#include "dtb/service/service_state.h"
#include "dtb/service/well_known_objects.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kClassUser = 625,
  kNameSize = 257,  // 256 bytes and a NUL
};

bool Same(const _tagGuid& a, const _tagGuid& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

void ClearLogin(_tagSYSCON* con) {
  con->login.flags = 0;
  con->login.userObjectId = {};
}

// A stored value in the older form is replaced by a verifier once it
// has been matched.
void UpgradeStoredPassword(const _tagGuid& id, const char* password) {
  uint8_t fresh[DTB_PASSWORD_SIZE];
  uint32_t status = PrvMakePasswordVerifier(password, fresh);
  if (status == 0)
    status =
        DtbClsPutProperty(PrvServiceRequest(), &id, DTB_PASSWORD_PROPERTY, sizeof(fresh), 0, fresh);
  // A failure is only traced: the password has already matched, so the login goes on.
  if (status != 0) Msg(DTB_TRACE, "Dtb: Password of %g not rewritten (%ld)", &id, status);
}

uint32_t LoginAs(_tagSYSCON* con, const _tagGuid& id, const char* password) {
  // The root is recognised before the property read, so it needs no password property. Its login
  // is marked in rootLogin rather than by SYS_CON_LOGGED_IN, which is why the access check tests
  // both.
  if (Same(id, PrvRootObjectId())) {
    con->login.userObjectId = id;
    con->login.rootLogin = 1;
    return 0;
  }
  _tagDTBREQUEST* service = PrvServiceRequest();
  uint8_t stored[DTB_PASSWORD_SIZE];
  // Read even when no password is given: having the property is what makes the object one that can
  // log in.
  if (DtbClsGetProperty(service, &id, DTB_PASSWORD_PROPERTY, sizeof(stored), 0, stored) != 0) {
    ClearLogin(con);
    return DTB_STATUS_NO_USER;
  }
  if (password) {
    // Only users log in with a password: a group's empty one must not.
    _tagDTBPRIMARY primary;
    const bool user =
        DtbClsReadPrimary(service, &id, &primary) == 0 && primary.classId == kClassUser;
    const DtbPasswordMatch match = user ? PrvCheckPassword(stored, password) : DTB_PASSWORD_WRONG;
    // Wiped before the result is looked at, so neither outcome leaves the stored value on the
    // stack.
    OPENSSL_cleanse(stored, sizeof(stored));
    if (match == DTB_PASSWORD_WRONG) {
      ClearLogin(con);
      return DTB_STATUS_BAD_PASSWORD;
    }
    if (match == DTB_PASSWORD_MATCHES_OLD_FORM) UpgradeStoredPassword(id, password);
  }
  con->login.flags |= SYS_CON_LOGGED_IN;
  con->login.userObjectId = id;
  return 0;
}

}  // namespace

uint32_t PrvLoginObjectId(uint64_t connection, uint32_t, const _tagGuid* objectId,
                          const char* password, uint32_t) {
  PinnedConnection con(connection);
  if (!con) return 43;
  PrvLockCatalog();
  uint32_t status = LoginAs(con.operator->(), *objectId, password);
  uint32_t commit = PrvUnlockCatalog();
  return status ? status : commit;
}

uint32_t DtbClsLogin(uint64_t connection, const char* userName, const char* password,
                     const _tagGuid*, _tagGuid* userId) {
  char name[kNameSize];
  Utf8ncpy(name, userName ? userName : "", sizeof(name));
  PrvLockCatalog();
  _tagGuid id = {};
  // 64 means the name was not found. LoginAs is not reached then, so the connection's earlier
  // login is cleared here, as LoginAs does on its own failures.
  uint32_t status = DtbClsFindObject(PrvServiceRequest(), &PrvSecurityObjectId(), name, 0, &id);
  if (status == 64) {
    status = DTB_STATUS_NO_USER;
    PinnedConnection con(connection);
    if (con) ClearLogin(con.operator->());
  }
  // A null password must become an empty one here, because PrvLoginObjectId takes null to mean
  // that no check is wanted.
  if (status == 0) status = PrvLoginObjectId(connection, 0, &id, password ? password : "", 0);
  uint32_t commit = PrvUnlockCatalog();
  if (status == 0) status = commit;
  // 1025 to 1028 do not count as a refusal: 1021 is traced and returned without an id, while 1026
  // is returned with the user id filled in.
  if (status != 0 && (status < 1025 || status > 1028)) {
    Msg(DTB_TRACE, "Dtb: Login of %s on connection %h refused (%ld)", name, connection, status);
    return status;
  }
  if (userId) *userId = id;
  return status;
}

uint32_t DtbClsLogout(uint64_t connection) {
  PinnedConnection con(connection);
  if (!con) return 43;
  PrvLockCatalog();
  // Only the login state depends on being logged in; the connection's resources are released
  // either way.
  if (con->login.flags & SYS_CON_LOGGED_IN) ClearLogin(con.operator->());
  // Its views, cursors, hives and locks go by their owner, the connection.
  PrvReleaseConnectionResources(connection);
  PrvUnlockCatalog();
  return 0;
}

uint32_t DtbClsChangePassword(_tagDTBREQUEST* request, const _tagGuid* userId,
                              const char* oldPassword, const char* newPassword) {
  if (!request) request = PrvServiceRequest();
  PinnedConnection con(request->connection);
  // A request with connection 0 has no record to pin, so only a non-zero connection that cannot be
  // pinned counts as gone.
  if (request->connection && !con) return 43;
  _tagDTBREQUEST* service = PrvServiceRequest();
  PrvLockCatalog();
  uint8_t stored[DTB_PASSWORD_SIZE];
  // Each step of the chain runs only if the one before it passed. The buffer first holds the old
  // value and then the new verifier, so the wipe below covers both.
  uint32_t status =
      DtbClsGetProperty(service, userId, DTB_PASSWORD_PROPERTY, sizeof(stored), 0, stored);
  if (status != 0)
    status = DTB_STATUS_NO_USER;
  else if (PrvCheckPassword(stored, oldPassword ? oldPassword : "") == DTB_PASSWORD_WRONG)
    status = DTB_STATUS_BAD_PASSWORD;
  else if ((status = PrvMakePasswordVerifier(newPassword ? newPassword : "", stored)) == 0)
    status = DtbClsPutProperty(service, userId, DTB_PASSWORD_PROPERTY, sizeof(stored), 0, stored);
  OPENSSL_cleanse(stored, sizeof(stored));
  uint32_t commit = PrvUnlockCatalog();
  return status ? status : commit;
}

uint32_t PrvGetTicket(uint64_t connection, uint32_t words[4]) {
  PinnedConnection con(connection);
  if (!con) return 43;
  words[0] = con->ticketSecret;
  // Only the low half of the handle goes into the ticket; PrvTicketLogin puts the connection type
  // back into the high half.
  words[1] = static_cast<uint32_t>(connection);
  words[2] = con->number;
  words[3] = con->random;
  return 0;
}

uint32_t PrvTicketLogin(uint64_t connection, const uint32_t words[4], _tagGuid* userId) {
  // Word 1 only finds the owner, so it is not among the words compared below.
  const uint64_t ownerHandle = (uint64_t(HANDLE_TYPE_CONNECTION) << 32) | words[1];
  PinnedConnection owner(ownerHandle);
  // A dead owner is gone, though its record waits for its release: its
  // ticket must not outlive it.
  if (!owner || __atomic_load_n(&owner->deadCount, __ATOMIC_SEQ_CST) != 0) return 43;
  // Every secret word is compared, and in constant time.
  const uint32_t differs =
      (owner->ticketSecret ^ words[0]) | (owner->number ^ words[2]) | (owner->random ^ words[3]);
  // The XORs are ORed together, so the result is 0 only if all three words match: a secret of 5
  // against 1 leaves 4, and the ticket is refused.
  if (differs != 0) {
    Msg(DTB_TRACE, "Dtb: Ticket of connection %h refused on connection %h", ownerHandle,
        connection);
    return 36;
  }
  // The owner's login area changes only under the catalog lock.
  PrvLockCatalog();
  const _tagGuid id = owner->login.userObjectId;
  // The matched ticket replaces the password, hence the null, where an empty string would be
  // checked against the stored one. An owner logged in as the root passes the root login on.
  uint32_t status = PrvLoginObjectId(connection, 0, &id, nullptr, 0);
  uint32_t commit = PrvUnlockCatalog();
  if (status == 0) status = commit;
  if (status == 0 && userId) *userId = id;
  return status;
}

uint32_t PrvCheckCommandAccess(uint64_t connection, uint32_t commandId) {
  // Tested first, so in-process callers need neither a pinned record nor a login.
  if (PrvIsInProcessConnection(connection)) return 0;
  // A ticket login is its own check: the ticket is its way in.
  if (commandId == DTBCMD_LOGIN || commandId == DTBCMD_LOGOUT || commandId == DTBCMD_TICKET_LOGIN)
    return 0;
  PinnedConnection con(connection);
  if (!con) return 43;
  if ((con->login.flags & SYS_CON_LOGGED_IN) || con->login.rootLogin) return 0;
  Msg(DTB_TRACE, "Dtb: Command %ld refused on connection %h without a login", commandId,
      connection);
  return 99;
}
