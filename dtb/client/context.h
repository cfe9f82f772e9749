// Client contexts: one login to one catalog service over one connection,
// remote over a session or in process ("localinstance"). Handle type
// 0x60001 "Dtb: Client Context".
//
// Status codes: 36 no context record, a bad argument, or a second login
// with other credentials (log out first); 43 the connection is dead or
// gone; 129 status 50 during EntLoginEx, or no live connection; 1020, 1021
// and the service's other refusals; the handle table's codes.
//
// Locks: the context's re-entrant lock "Dtb: Client Context Lock" is held
// across EntLoginEx (not while event 0x20006 is raised), EntAuthenticate,
// EntLogout and every change of the view list. View calls connect on
// demand under the view's pin only. Each command holds the connection's
// lock, so the views of one context share its one connection and buffer.
#pragma once

#include "dtb/client/commands.h"
#include "sup/core/list_record.h"
#include "sup/net/connect_text.h"

enum : uint32_t {
  DTB_HANDLE_CONTEXT = 0x60001,
  DTB_HANDLE_VIEW = 0x60002,
  DTB_EVENT_LOGIN_CONDITION = 0x20006,
};

// State bits of a context.
enum : uint32_t { DTB_CTX_CONNECTED = 0x2, DTB_CTX_LOGGED_IN = 0x4 };
// Flags of EntLoginEx.
enum : uint32_t { DTB_LOGIN_SCRAMBLED = 0x8 };

struct _tagENTCTX {
  uint64_t lock;
  _tagSYSLIST views;    // the context's _tagENTVIEW records
  uint64_t connection;  // valid while DTB_CTX_CONNECTED is set
  uint32_t state;
  uint32_t allocationFlags;
  _tagSYSCONNECT connect;
  char purpose[31];
  uint32_t ticketLogin;  // 1: log in with the ticket
  uint32_t loginResult;  // 0 or 1025 to 1028
  _tagGuid loginId;
  char userName[256];
  char password[256];  // plain, or scrambled when passwordScrambled is 1
  _tagDTBTKT ticket;
  uint32_t passwordScrambled;
};

SVCAPI uint32_t EntAllocateContextEx(uint32_t flags, uint64_t* context);
SVCAPI uint32_t EntAllocateContext(uint64_t* context);
// Connects and logs in with user name and password (flags 0x8: the
// password is already scrambled). A failure leaves no connection and no
// credentials. On an already logged-in context the same credentials send
// nothing and return 0; others give 36 and change nothing.
SVCAPI uint32_t EntLoginEx(uint64_t context, const char* connect, const char* user,
                           const char* password, uint32_t flags);
SVCAPI uint32_t EntLogin(uint64_t context, const char* connect, const char* user,
                         const char* password);
// Connects in process and logs in with the ticket; a failure leaves what
// connection was made. A logged-in context: the same ticket sends nothing,
// another gives 36.
SVCAPI uint32_t EntAuthenticate(uint64_t context, const _tagDTBTKT* ticket);
// Releases every view, logs out, releases the connection and wipes the
// credentials. 0 once the context is pinned.
SVCAPI uint32_t EntLogout(uint64_t context);
// EntLogout, then waits until no pin remains and frees the context.
SVCAPI uint32_t EntReleaseContext(uint64_t context);
// 0 when the context has a live connection, else 129.
SVCAPI uint32_t EntIsConnectionDead(uint64_t context);
// Command 29 over the current connection (no connecting on demand).
SVCAPI uint32_t EntGetContextTicket(uint64_t context, _tagDTBTKT* ticket);

// Connects and logs in on demand; the caller holds the record pinned.
uint32_t PrvEntConnectContext(_tagENTCTX* context);
// Logs out and releases the connection as far as they exist. Always 0.
uint32_t PrvEntDisconnectContext(_tagENTCTX* context);
uint32_t PrvEntLoginCommand(_tagENTCTX* context);
uint32_t PrvEntTicketLoginCommand(_tagENTCTX* context);
uint32_t PrvEntLogoutCommand(_tagENTCTX* context);
uint32_t PrvEntGetTicketCommand(uint64_t connection, _tagDTBTKT* ticket);
