/*
 * Finds the object id of this machine's host by asking for the node's id and checking that a
 * registered host object carries it. While that fails it asks for a registration, lets go of the
 * catalog lock and waits before looking again.
 */
#include "dtb/service/database_machine.h"

#include <cstring>

#include "dtb/service/catalog_lock_release.h"
#include "dtb/service/paths.h"
#include "dtb/service/registered_objects.h"
#include "sup/core/system_info.h"
#include "sup/service/registration.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

void Delay(uint32_t milliseconds) { SvcDelay(milliseconds); }
DTB_MACHINE_WAIT g_wait = Delay;

bool HostRegistered(const _tagGuid& node) {
  bool found = false;
  PrvForEachRegisteredObject([&](_tagDTBREGOBJ* record) {
    // The walk stops at the first match, so a later record cannot set found back to false.
    found =
        record->classId == DTB_CLASS_HOST && memcmp(&record->objectId, &node, sizeof(node)) == 0;
    return !found;
  });
  return found;
}

}  // namespace

uint32_t PrvFindDatabaseMachine(_tagGuid* objectId) {
  for (uint32_t attempt = 0; attempt < DTB_DATABASE_MACHINE_ATTEMPTS; ++attempt) {
    _tagGuid node = {};
    if (SvcGetNodeObjectIdEx(0, &node) == 0 && HostRegistered(node)) {
      *objectId = node;
      return 0;
    }
    SvcUpdateRegistrationEx(1);
    Msg(CRITICAL, "Expansion of database macro failed, forcing registration");
    // The registration needs the catalog lock for each of its commands.
    CatalogLockReleased released;
    // With SvcDelay, five failed attempts wait 5 x 2000 = 10000 ms in all. The lock is back at the
    // end of each round, before the next lookup.
    g_wait(DTB_DATABASE_MACHINE_WAIT);
  }
  return DTB_STATUS_NO_HOST_OBJECT;
}

void PrvSetDatabaseMachineWait(DTB_MACHINE_WAIT wait) { g_wait = wait ? wait : Delay; }
