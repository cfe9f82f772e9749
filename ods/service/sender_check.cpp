/*
 * Decides whether a connection may use a handle: it passes if it owns the handle or shares the
 * owner's session, and otherwise gets 36 and a trace message.
 */
#include "ods/service/sender_check.h"

#include "sup/core/handle_table.h"
#include "sup/net/connection_manager.h"
#include "sup/trace/trace.h"

namespace {

// The connection's session; in-process connections have none (0).
bool SessionOf(uint64_t connection, uint64_t* session) {
  *session = 0;
  const uint32_t status = SvcGetConnectionSession(connection, session);
  // Status 36 with no session filled in counts as session 0, so two in-process connections match
  // each other.
  return status == 0 || (status == 36 && *session == 0);
}

}  // namespace

uint32_t PrvCheckSender(uint32_t type, uint64_t handle, uint64_t connection) {
  uint32_t ownerType = 0;
  uint64_t owner = 0;
  if (SvcGetOwner(type, handle, &ownerType, &owner) == 0) {
    if (owner == connection) return 0;
    uint64_t ownerSession = 0, senderSession = 0;
    // A handle without an owner is refused.
    if (owner != 0 && SessionOf(owner, &ownerSession) && SessionOf(connection, &senderSession) &&
        ownerSession == senderSession)
      return 0;
  }
  Msg(CRITICAL, "Ods: Refused handle %h from connection %h of another session", handle, connection);
  return 36;
}
