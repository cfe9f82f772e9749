// Logins of catalog connections: by user name and password, by object id,
// by ticket; logout, which releases what the connection holds; password
// changes. The login state lives in the connection record's login area.
//
// Status codes: 43 the connection (or a ticket's owner) is gone; 1020 no
// such user (no password property); 1021 wrong password, an empty stored
// one, or a password login as anything but a user (class 625); 36 a ticket
// that does not match its owner.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "dtb/service/requests.h"

enum : uint32_t { DTB_STATUS_NO_USER = 1020, DTB_STATUS_BAD_PASSWORD = 1021 };

// Logs the connection in as the object: the root without a check, others
// through their password (none given: no check). A failure clears the
// connection's login. Takes the catalog lock.
uint32_t PrvLoginObjectId(uint64_t connection, uint32_t reserved, const _tagGuid* objectId,
                          const char* password, uint32_t reserved2);
// The name (cut to 256 bytes) of a user below security. The node GUID is
// not used.
DTBAPI uint32_t DtbClsLogin(uint64_t connection, const char* userName, const char* password,
                            const _tagGuid* nodeGuid, _tagGuid* userId);
// Ends the login and releases the connection's views, locks, hives and
// cursors. Takes the catalog lock.
DTBAPI uint32_t DtbClsLogout(uint64_t connection);
// request null: the service's own. The stored password stays unless the
// old one matches.
DTBAPI uint32_t DtbClsChangePassword(_tagDTBREQUEST* request, const _tagGuid* userId,
                                     const char* oldPassword, const char* newPassword);

// The connection's ticket words 0-3.
uint32_t PrvGetTicket(uint64_t connection, uint32_t words[4]);
// Logs the connection in as the user of the ticket's owner connection,
// which must still live: 43 when it is gone or dead, 36 when a word of the
// ticket differs from it (the asking connection's login stays as it was).
uint32_t PrvTicketLogin(uint64_t connection, const uint32_t words[4], _tagGuid* userId);
// 0 when the connection may run the command: in process, commands 24, 25
// and 30 (the ticket is its check), or logged in; 99 otherwise.
uint32_t PrvCheckCommandAccess(uint64_t connection, uint32_t commandId);
