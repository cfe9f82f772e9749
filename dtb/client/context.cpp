/*
 * Keeps login contexts behind handles, each holding a lock, a view list, one connection and the
 * login data to use on it. The exported calls pin the record through its handle, and the ones that
 * log in or out also hold its lock while they change it. Both kinds of login store their data in
 * the record first, then go through PrvEntConnectContext, which reads it from there. Two state
 * bits record how far that got, and PrvEntDisconnectContext undoes exactly those steps. A context
 * must be allocated first and released last; release includes the logout.
 */
#include "dtb/client/context.h"

#include <cstring>

#include "dtb/client/view.h"
#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/net/connection_manager.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

const char kPurpose[] = "Dtb: Context";

// Conditions are the statuses 1025 to 1028: the login stands, but the caller may still turn it
// down. A status such as 1020 lies outside the range and counts as a refusal.
bool IsCondition(uint32_t status) {
  return status >= DTB_STATUS_LOGIN_CONDITION_FIRST && status <= DTB_STATUS_LOGIN_CONDITION_LAST;
}

// Translates bit by bit and drops unknown bits: 0x11 gives SYS_ALLOC_FLAG2 with
// SYS_ALLOC_COMPRESS.
uint32_t ConnectionFlags(uint32_t allocationFlags) {
  uint32_t flags = 0;
  if (allocationFlags & 0x1) flags |= SYS_ALLOC_FLAG2;
  if (allocationFlags & 0x2) flags |= SYS_ALLOC_LEGACY;
  if (allocationFlags & 0x10) flags |= SYS_ALLOC_COMPRESS;
  return flags;
}

void WipeCredentials(_tagENTCTX* context) {
  memset(context->userName, 0, sizeof(context->userName));
  memset(context->password, 0, sizeof(context->password));
}

// Event 0x20006 with the condition, the context, the user's id and the
// caller's user name, raised with the context lock free.
uint32_t RaiseLoginCondition(uint64_t handle, _tagENTCTX* context, const char* user) {
  _tagVariant data[4];
  memset(data, 0, sizeof(data));
  data[0].type = 13;
  // Taken while the lock is still held, so the event reports this login's result even if the
  // record changes later.
  data[0].value.u32 = context->loginResult;
  data[1].type = VARIANT_QWORD;
  memcpy(&data[1].value, &handle, sizeof(handle));
  data[2].type = VARIANT_GUID;
  memcpy(&data[2].value, &context->loginId, sizeof(context->loginId));
  data[3].type = VARIANT_UTF8;
  // Points at the caller's own string, not a copy, so it must stay valid until the event returns.
  data[3].value.ptr = const_cast<char*>(user);
  SvcUnlockResource(context->lock);
  uint32_t status = SvcRaiseEvent(DTB_EVENT_LOGIN_CONDITION, data);
  SvcLockResource(context->lock);
  return status;
}

// A second login on a logged-in context must name what it already holds:
// otherwise it would go on as the old user on the old server.
bool SameLogin(const _tagENTCTX* context, const _tagSYSCONNECT& connect, const char* user,
               const char* password, uint32_t scrambled) {
  // A ticket login never matches a password login. Names and passwords compare byte for byte, so
  // "bob" and "Bob" are different users, and a scrambled password never equals a plain one.
  return !context->ticketLogin && context->passwordScrambled == scrambled &&
         memcmp(&context->connect, &connect, sizeof(connect)) == 0 &&
         strcmp(context->userName, user) == 0 && strcmp(context->password, password) == 0;
}

}  // namespace

uint32_t EntAllocateContextEx(uint32_t flags, uint64_t* context) {
  if (!context) return SVC_BAD_ARGUMENT;
  *context = 0;
  uint64_t handle = 0;
  _tagENTCTX* record = nullptr;
  uint32_t status =
      SvcAllocateResource(DTB_HANDLE_CONTEXT, sizeof(_tagENTCTX), "Dtb: Client Context", &handle,
                          reinterpret_cast<void**>(&record));
  if (status != 0) return status;
  status = SvcAllocateResourceLock("Dtb: Client Context Lock", &record->lock);
  if (status == 0) {
    record->allocationFlags = flags;
    // Copies 13 bytes, the terminator included, into a field of 31.
    memcpy(record->purpose, kPurpose, sizeof(kPurpose));
    status = SvcInitializeList(0, &record->views);
  }
  // Marked ready only once the lock and the list exist, since the other calls use both without
  // checking.
  if (status == 0) status = SvcSetResourceReady(DTB_HANDLE_CONTEXT, handle);
  if (status != 0) {
    Msg(DTB_TRACE, "Dtb: Client context allocation failed with %lu", status);
    // The lock is absent when its own allocation was the step that failed.
    if (record->lock) SvcReleaseResourceLock(record->lock);
    SvcReleaseResource(DTB_HANDLE_CONTEXT, handle);
    return status;
  }
  *context = handle;
  return 0;
}

uint32_t EntAllocateContext(uint64_t* context) { return EntAllocateContextEx(0, context); }

// Each step is skipped when its state bit is set, so a call resumes where an earlier one stopped:
// after a refused login the connection stays, and the next call only logs in again.
uint32_t PrvEntConnectContext(_tagENTCTX* context) {
  if (!context) return SVC_BAD_ARGUMENT;
  if (!(context->state & DTB_CTX_CONNECTED)) {
    uint32_t status =
        SvcAllocateConnection(&context->connect, context->purpose,
                              ConnectionFlags(context->allocationFlags), &context->connection);
    if (status != 0) return status;
    context->state |= DTB_CTX_CONNECTED;
  }
  if (context->state & DTB_CTX_LOGGED_IN) return 0;
  uint32_t status =
      context->ticketLogin ? PrvEntTicketLoginCommand(context) : PrvEntLoginCommand(context);
  // With 1026 the context still becomes logged in and 0 is returned; the condition survives only
  // in loginResult, where EntLoginEx looks for it.
  if (status != 0 && !IsCondition(status)) return status;
  context->state |= DTB_CTX_LOGGED_IN;
  context->loginResult = status;
  return 0;
}

uint32_t PrvEntDisconnectContext(_tagENTCTX* context) {
  if (context->state & DTB_CTX_LOGGED_IN) {
    // Goes out before the connection is released, because it needs it. Its result is ignored so
    // that a failed logout cannot keep the connection open.
    PrvEntLogoutCommand(context);
    context->state &= ~DTB_CTX_LOGGED_IN;
  }
  if (context->state & DTB_CTX_CONNECTED) {
    SvcReleaseConnection(context->connection);
    context->connection = 0;
    context->state &= ~DTB_CTX_CONNECTED;
  }
  return 0;
}

uint32_t EntLoginEx(uint64_t context, const char* connect, const char* user, const char* password,
                    uint32_t flags) {
  if (!connect || !user || !password) return SVC_BAD_ARGUMENT;
  _tagSYSCONNECT descriptor;
  uint32_t status = SvcGetConnectFromString(connect, &descriptor);
  if (status != 0) return status;
  // Both buffers have the size of the record's fields, so they can be compared and then copied
  // whole.
  char trimmed[256];
  char copied[256];
  Utf8ncpy(trimmed, user, sizeof(trimmed));
  SvcTrim(trimmed);
  Utf8ncpy(copied, password, sizeof(copied));
  uint32_t scrambled = (flags & DTB_LOGIN_SCRAMBLED) ? 1 : 0;

  _tagENTCTX* record = nullptr;
  status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record);
  if (status != 0) return status;
  SvcLockResource(record->lock);
  // Tested before anything is stored, so a rejected login leaves the record as it was.
  if ((record->state & DTB_CTX_LOGGED_IN) &&
      !SameLogin(record, descriptor, trimmed, copied, scrambled)) {
    Msg(DTB_TRACE, "Dtb: Context %h is logged in as another user; log out first", context);
    status = SVC_BAD_ARGUMENT;
  } else {
    // Makes PrvEntConnectContext choose the password login, even if an earlier attempt used a
    // ticket.
    record->ticketLogin = 0;
    memcpy(record->userName, trimmed, sizeof(trimmed));
    memcpy(record->password, copied, sizeof(copied));
    record->passwordScrambled = scrambled;
    record->connect = descriptor;
    status = PrvEntConnectContext(record);
    if (status == SVC_CONNECT_FAILED) status = DTB_STATUS_CONNECTION_DEAD;
    // A condition is put to the event handlers; if they return nonzero, the condition itself, say
    // 1026, becomes the result.
    if (status == 0 && IsCondition(record->loginResult) &&
        RaiseLoginCondition(context, record, user) != 0)
      status = record->loginResult;
    // Also reached after a turned-down condition, where the server login did succeed, so a logout
    // is sent as well.
    if (status != 0) {
      PrvEntDisconnectContext(record);
      WipeCredentials(record);
    }
  }
  // Clears only the stack copy. After a successful login the record keeps its own, which SameLogin
  // needs.
  memset(copied, 0, sizeof(copied));
  SvcUnlockResource(record->lock);
  // The pin goes last because the lock belongs to the record.
  SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
  return status;
}

uint32_t EntLogin(uint64_t context, const char* connect, const char* user, const char* password) {
  return EntLoginEx(context, connect, user, password, 0);
}

uint32_t EntAuthenticate(uint64_t context, const _tagDTBTKT* ticket) {
  if (!ticket) return SVC_BAD_ARGUMENT;
  _tagSYSCONNECT descriptor;
  uint32_t status = SvcGetConnectFromString("localinstance", &descriptor);
  if (status != 0) return status;
  _tagENTCTX* record = nullptr;
  status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record);
  if (status != 0) return status;
  SvcLockResource(record->lock);
  // A context logged in by password fails this test whatever the ticket, as ticketLogin is 0 then.
  if ((record->state & DTB_CTX_LOGGED_IN) &&
      !(record->ticketLogin && memcmp(&record->ticket, ticket, sizeof(*ticket)) == 0)) {
    Msg(DTB_TRACE, "Dtb: Context %h is logged in with another ticket; log out first", context);
    status = SVC_BAD_ARGUMENT;
  } else {
    record->connect = descriptor;
    record->ticketLogin = 1;
    record->ticket = *ticket;
    status = PrvEntConnectContext(record);
  }
  SvcUnlockResource(record->lock);
  SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
  return status;
}

uint32_t EntLogout(uint64_t context) {
  _tagENTCTX* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record);
  if (status != 0) return status;
  SvcLockResource(record->lock);
  // The list head is read afresh each round, since other threads may change the list while the
  // lock is free.
  while (record->views.first) {
    // The handle is copied under the lock; the view record may be gone once it is dropped.
    uint64_t view = reinterpret_cast<_tagENTVIEW*>(record->views.first)->self;
    SvcUnlockResource(record->lock);
    status = EntReleaseView(view);
    SvcLockResource(record->lock);
    // A view another thread is releasing leaves the list on its own; one
    // that cannot be released at all must not stall the logout.
    if (status != 0 && record->views.first &&
        reinterpret_cast<_tagENTVIEW*>(record->views.first)->self == view) {
      Msg(DTB_TRACE, "Dtb: View %h of context %h not released: %lu", view, context, status);
      break;
    }
  }
  PrvEntDisconnectContext(record);
  WipeCredentials(record);
  SvcUnlockResource(record->lock);
  SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
  return 0;
}

uint32_t EntReleaseContext(uint64_t context) {
  // The result is not needed: a bad handle is reported by the next step.
  EntLogout(context);
  _tagENTCTX* record = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(DTB_HANDLE_CONTEXT, context, reinterpret_cast<void**>(&record));
  if (status != 0) return status;
  // Repeated because a view call still holding a pin may have connected again after the logout. No
  // pins remain here, so the lock is not taken.
  PrvEntDisconnectContext(record);
  WipeCredentials(record);
  // The list and the lock go before the record that holds them is freed.
  SvcDeinitializeList(&record->views);
  SvcReleaseResourceLock(record->lock);
  return SvcReleaseResource(DTB_HANDLE_CONTEXT, context);
}

uint32_t EntIsConnectionDead(uint64_t context) {
  _tagENTCTX* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record);
  if (status != 0) return status;
  // The connection is queried only while the connected bit is set; without it the answer is 129 at
  // once.
  bool alive = (record->state & DTB_CTX_CONNECTED) && SvcIsConnectionDead(record->connection) == 0;
  SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
  return alive ? 0u : uint32_t{DTB_STATUS_CONNECTION_DEAD};
}

uint32_t EntGetContextTicket(uint64_t context, _tagDTBTKT* ticket) {
  if (!ticket) return SVC_BAD_ARGUMENT;
  _tagENTCTX* record = nullptr;
  uint32_t status = SvcGetPointer(DTB_HANDLE_CONTEXT, context, &record);
  if (status != 0) return status;
  // Uses the connection as it stands, which is 0 after a disconnect.
  status = PrvEntGetTicketCommand(record->connection, ticket);
  SvcPutPointer(DTB_HANDLE_CONTEXT, context, &record);
  return status;
}
