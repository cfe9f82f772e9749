/*
 * Lets go of what connections hold in the catalog. The event handler logs out a connection that
 * goes away, and shutdown does the same for every connection record; both pass through
 * PrvLogoutConnection, which takes the catalog lock around DtbClsLogout.
 * PrvReleaseConnectionResources expects that lock to be held already and frees the locks and
 * handles the connection owns.
 */
#include "dtb/service/connections.h"

#include "dtb/service/cursors.h"
#include "dtb/service/hives.h"
#include "dtb/service/login.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/service_state.h"
#include "dtb/service/views.h"
#include "sup/core/variant_qword.h"
#include "sup/thread/events.h"

namespace {

// The handler is registered for the whole group 0x30000 and picks out 0x3000F itself.
enum : uint32_t { kConnectionGone = 0x3000F, kConnectionEvents = 0x30000 };

// Chooses the release call by handle type and leaves other types alone, since the enumeration is
// not limited to catalog handles. A new kind of handle owned by connections needs a case here.
uint32_t ReleaseOwned(uint32_t type, uint64_t handle) {
  switch (type) {
    case DTB_HIVE_HANDLE_TYPE:
      DtbClsCloseHive(nullptr, handle);
      break;
    case DTB_RECORD_HIVE_HANDLE_TYPE:
      DtbClsCloseRecordHive(nullptr, handle);
      break;
    case DTB_VIEW_HANDLE_TYPE:
      DtbClsReleaseView(handle);
      break;
    case DTB_CURSOR_HANDLE_TYPE:
      DtbClsReleaseCursor(handle);
      break;
    default:
      break;
  }
  return 0;
}

// Gives 43 when the connection can no longer be pinned; a connection without a login still gives
// 0, because PrvLogoutConnection just returns.
uint32_t LogoutRecord(uint32_t, uint64_t handle) {
  PinnedConnection con(handle);
  if (!con) return 43;
  PrvLogoutConnection(handle);
  return 0;
}

}  // namespace

uint32_t PrvInitConnectionManager(uint64_t) {
  DtbServiceState& state = DtbState();
  return SvcAllocateEventHandler(PrvConnectionEventHandler, "Dtb: Connection manager event handler",
                                 state.instance ? state.instance->handle : 0, nullptr,
                                 kConnectionEvents, &state.connectionEventHandler);
}

uint32_t PrvDeinitConnectionManager() {
  DtbServiceState& state = DtbState();
  // Connections are logged out while the event handler is still registered; its handle is then
  // cleared so that the state keeps no stale one.
  SvcEnumResources(HANDLE_TYPE_CONNECTION, LogoutRecord);
  SvcReleaseEventHandler(state.connectionEventHandler);
  state.connectionEventHandler = 0;
  return 0;
}

void PrvConnectionEventHandler(uint32_t eventId, _tagVariant* data, _tagVariant*) {
  if (eventId != kConnectionGone || !data) return;
  const uint64_t connection = VariantQword(data[0]);
  PinnedConnection con(connection);
  if (con) PrvLogoutConnection(connection);
}

void PrvLogoutConnection(uint64_t connection) {
  PinnedConnection con(connection);
  // Outgoing connections and those without a login are left as they are, so a second call after
  // the logged-in flag is cleared does nothing.
  if (!con || !(con->flags & SYS_CON_INCOMING) || !(con->login.flags & SYS_CON_LOGGED_IN)) return;
  PrvLockCatalog();
  DtbClsLogout(connection);
  PrvUnlockCatalog();
}

uint32_t PrvReleaseConnectionResources(uint64_t connection) {
  PrvReleaseConnectionLocks(connection);
  // The connection is the owner whose handles are walked, so those of other connections stay open.
  SvcEnumResourcesEx(0, HANDLE_TYPE_CONNECTION, connection, ReleaseOwned);
  return 0;
}
