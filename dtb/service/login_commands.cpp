// Commands 23 (change password), 24 (login), 25 (logout), 29 (get ticket),
// 30 (ticket login) and 49 (normalise an object id).
#include <openssl/crypto.h>

#include <cstring>

#include "dtb/service/command_frame.h"
#include "dtb/service/command_handlers.h"
#include "dtb/service/login.h"
#include "dtb/service/password.h"
#include "dtb/service/well_known_objects.h"
#include "sup/codec/scrambler.h"

namespace {

enum : uint32_t { kIdReply = sizeof(_tagGuid), kTicketReply = 4 * sizeof(uint32_t) };

// A scrambled password field into plain, at most 63 bytes.
void Descramble(const char (&field)[128], char (&plain)[DTB_PASSWORD_TEXT]) {
  // The field may fill all 128 bytes without a NUL, so it is copied into a buffer with room for
  // one.
  char text[sizeof(field) + 1];
  memcpy(text, field, sizeof(field));
  text[sizeof(field)] = 0;
  // Cleared first, so bytes the decryption leaves unwritten are zero.
  memset(plain, 0, sizeof(plain));
  SvcDecrypt2(plain, text, sizeof(plain));
  OPENSSL_cleanse(text, sizeof(text));
}

// The id is written over the request in the same packet, so callers must have copied what they
// need from it before.
void PutId(_tagSYSCMD_HDR* packet, const _tagGuid& id) {
  reinterpret_cast<_tagDTBRPL_ID*>(packet)->objectId = id;
  PrvSetReplyLength(packet, kIdReply);
}

}  // namespace

uint32_t PrvChangePasswordCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                  _tagSYSCMD_HDR* packet) {
  // Set before the length check, so each way out replies without a body.
  PrvSetReplyLength(packet, 0);
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_CHANGE_PASSWORD))) return 36;
  auto* request = reinterpret_cast<_tagDTBCMD_CHANGE_PASSWORD*>(packet);
  char oldPassword[DTB_PASSWORD_TEXT], newPassword[DTB_PASSWORD_TEXT];
  Descramble(request->oldPassword, oldPassword);
  Descramble(request->newPassword, newPassword);
  // The scrambled fields are wiped from the packet as soon as they are read, and the plain copies
  // once the change has been tried, whatever its status.
  OPENSSL_cleanse(request->oldPassword, sizeof(request->oldPassword));
  OPENSSL_cleanse(request->newPassword, sizeof(request->newPassword));
  const _tagGuid user = request->userId;
  uint32_t status;
  // With a view, the change runs on that view's request. Without one, null selects the service's
  // own request, and the lock is taken here so that its commit status can be reported.
  if (request->view) {
    status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
      return DtbClsChangePassword(r, &user, oldPassword, newPassword);
    });
  } else {
    PrvLockCatalog();
    status = DtbClsChangePassword(nullptr, &user, oldPassword, newPassword);
    uint32_t commit = PrvUnlockCatalog();
    if (status == 0) status = commit;
  }
  OPENSSL_cleanse(oldPassword, sizeof(oldPassword));
  OPENSSL_cleanse(newPassword, sizeof(newPassword));
  return status;
}

uint32_t PrvLoginCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                         _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_LOGIN))) {
    PrvSetReplyLength(packet, 0);
    return 36;
  }
  auto* request = reinterpret_cast<_tagDTBCMD_LOGIN*>(packet);
  // The name field may also arrive without a NUL, so the copy has one more byte for it.
  char name[sizeof(request->userName) + 1];
  memcpy(name, request->userName, sizeof(request->userName));
  name[sizeof(request->userName)] = 0;
  char password[DTB_PASSWORD_TEXT];
  Descramble(request->password, password);
  OPENSSL_cleanse(request->password, sizeof(request->password));
  const _tagGuid node = request->nodeGuid;
  // Starts as zeros because the id is sent back even when the login fails and DtbClsLogin leaves
  // it unset.
  _tagGuid user = {};
  uint32_t status = DtbClsLogin(connection, name, password, &node, &user);
  OPENSSL_cleanse(password, sizeof(password));
  PutId(packet, user);
  return status;
}

uint32_t PrvLogoutCommand(_tagSYSINS*, uint64_t connection, uint32_t, _tagSYSCMD_HDR* packet) {
  // DtbClsLogout drops the status of its own unlock. Holding the lock around it lets this command
  // return the status of the outer unlock.
  PrvLockCatalog();
  uint32_t status = DtbClsLogout(connection);
  uint32_t commit = PrvUnlockCatalog();
  PrvSetReplyLength(packet, 0);
  return status ? status : commit;
}

uint32_t PrvGetTicketCommand(_tagSYSINS*, uint64_t connection, uint32_t, _tagSYSCMD_HDR* packet) {
  auto* reply = reinterpret_cast<_tagDTBCMD_TICKET*>(packet);
  uint32_t status = PrvGetTicket(connection, reply->word);
  // The words are written straight into the packet, and the 16 bytes are announced only on
  // success; a connection that is gone gets an empty reply.
  PrvSetReplyLength(packet, status == 0 ? kTicketReply : 0);
  return status;
}

uint32_t PrvTicketLoginCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet) {
  if (!PrvRequestHolds(length, sizeof(_tagDTBCMD_TICKET))) {
    PrvSetReplyLength(packet, 0);
    return 36;
  }
  uint32_t words[4];
  // Copied out before PutId overwrites the packet; the words are compared as received.
  memcpy(words, reinterpret_cast<_tagDTBCMD_TICKET*>(packet)->word, sizeof(words));
  // Stays zero unless the login succeeds, and is sent either way.
  _tagGuid user = {};
  uint32_t status = PrvTicketLogin(connection, words, &user);
  PutId(packet, user);
  return status;
}

uint32_t PrvNormalizeIdCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet) {
  // The length is checked against its own constant, not the size of _tagDTBCMD_OBJECT. Only
  // objectId and view are read below; before using a further field, such as options, make sure
  // this length covers it.
  if (!PrvRequestHolds(length, DTB_NORMALIZE_ID_LENGTH)) {
    PrvSetReplyLength(packet, 0);
    return 36;
  }
  const auto* request = reinterpret_cast<const _tagDTBCMD_OBJECT*>(packet);
  // Normalised in place on a local copy, which is sent back whatever the status.
  _tagGuid id = request->objectId;
  uint32_t status = PrvRunRequest(connection, request->view, [&](_tagDTBREQUEST* r) {
    return DtbClsNormalizeObjectId(r, &id, 0);
  });
  PutId(packet, id);
  return status;
}
