/*
 * Stops the MTA service for the time its data is open and starts it again at close if it was not
 * stopped before. An open first claims the instance in g_open, then records the service's state in
 * the instance, stops the service and prepares the backup or the restore. The close goes ahead
 * only for the object that holds the claim, reads the recorded state and acts on it. g_open has
 * its own lock, while the instance's fields are read and written under Ex2ListLock.
 */
#include "ods/dd/exc/mta_open.h"

#include <map>
#include <mutex>
#include <string>

#include "ods/dd/exc/group_backup.h"
#include "ods/dd/exc/group_restore.h"
#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/server_name.h"
#include "ods/dd/exc/services.h"
#include "platform/service_table.h"
#include "platform/utf16_text.h"
#include "sup/trace/trace.h"

namespace {

// The MTA object open on each instance.
std::mutex g_openLock;
std::map<const _tagEX2_INSTANCE*, const _tagODSOBJECT*> g_open;

bool Claim(const _tagEX2_INSTANCE* instance, const _tagODSOBJECT* object) {
  std::lock_guard<std::mutex> held(g_openLock);
  // emplace changes nothing when the instance has an entry already, so the first claim stays and
  // the second caller gets false.
  return g_open.emplace(instance, object).second;
}

bool Holds(const _tagEX2_INSTANCE* instance, const _tagODSOBJECT* object) {
  std::lock_guard<std::mutex> held(g_openLock);
  const auto found = g_open.find(instance);
  // The object is compared too, because a refused object can be closed while another one holds the
  // claim on the same instance.
  return found != g_open.end() && found->second == object;
}

void Release(const _tagEX2_INSTANCE* instance) {
  std::lock_guard<std::mutex> held(g_openLock);
  g_open.erase(instance);
}

// The Exchange server's machine, whose service manager holds the MTA.
uint32_t Machine(_tagEX2_INSTANCE* instance, std::string* machine) {
  char16_t wide[EX2_NAME_CHARS] = {};
  if (uint32_t status = Ex2CopyServerName(instance, wide)) return status;
  platform::Utf16ToUtf8Text(wide, machine);
  return 0;
}

// Queries the state and traces its text; state is passed on to the caller only when the query
// succeeds.
uint32_t QueryAndTrace(const std::string& machine, uint32_t* state) {
  if (uint32_t status = Ex2QueryService(machine.c_str(), EX2_MTA_SERVICE, state)) return status;
  Msg(EXCHANGE, "EX2: MSExchangeMTA %s", Ex2ServiceStateText(*state));
  return 0;
}

// The service back in the state the open found.
uint32_t PutBack(const std::string& machine, uint32_t earlier) {
  // A service found stopped or stopping is left stopped; the other five known states all lead to a
  // start.
  switch (earlier) {
    case platform::SERVICE_STOPPED:
    case platform::SERVICE_STOP_PENDING:
      return 0;
    case platform::SERVICE_START_PENDING:
    case platform::SERVICE_RUNNING:
    case platform::SERVICE_CONTINUE_PENDING:
    case platform::SERVICE_PAUSE_PENDING:
    case platform::SERVICE_PAUSED: {
      uint32_t state = 0;
      uint32_t status = QueryAndTrace(machine, &state);
      if (status == 0) status = Ex2StartService(machine.c_str(), EX2_MTA_SERVICE);
      if (status == 0) status = QueryAndTrace(machine, &state);
      return status;
    }
    default:
      return 3208;
  }
}

uint32_t OpenClaimed(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  std::string machine;
  if (uint32_t status = Machine(instance, &machine)) return status;
  uint32_t earlier = 0;
  // Must come before the stop, since afterwards the state the service had at the open can no
  // longer be queried.
  if (uint32_t status = QueryAndTrace(machine, &earlier)) return status;
  {
    std::lock_guard<std::mutex> held(Ex2ListLock());
    // Kept in the instance because the close is a separate call and has no other way to learn the
    // state.
    instance->mtaServiceState = earlier;
  }
  uint32_t state = 0;
  uint32_t status = Ex2StopService(machine.c_str(), EX2_MTA_SERVICE);
  if (status == 0) status = QueryAndTrace(machine, &state);
  if (status == 0) {
    if (object->readFlag) {
      uint32_t incremental = 0, differential = 0;
      {
        // Both modes are copied under one lock, so they belong together, and the lock is free
        // again before the backup type is set.
        std::lock_guard<std::mutex> held(Ex2ListLock());
        incremental = instance->incrementalMode;
        differential = instance->differentialMode;
      }
      Ex2SetBackupType(object, incremental, differential);
    } else {
      status = Ex2OpenGroupRestore(instance, object);
    }
  }
  // No close follows a failed open: the service goes back now.
  if (status) PutBack(machine, earlier);
  return status;
}

}  // namespace

uint32_t Ex2OpenMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  if (!Claim(instance, object)) {
    Msg(CRITICAL, "EX2: The MTA data is open already; one MTA object at a time");
    return EX2_MTA_OPEN_ALREADY;
  }
  const uint32_t status = OpenClaimed(instance, object);
  // Released only after OpenClaimed has dealt with the service, so a new open cannot record a
  // state halfway through.
  if (status) Release(instance);
  return status;
}

uint32_t Ex2CloseMta(_tagEX2_INSTANCE* instance, _tagODSOBJECT* object) {
  Msg(EXCHANGE, object->readFlag ? "EX2: Backup Close" : "EX2: Restore Close");
  // A close without its open (refused or failed) leaves the service alone.
  if (!Holds(instance, object)) return 0;
  uint32_t earlier = 0;
  {
    std::lock_guard<std::mutex> held(Ex2ListLock());
    earlier = instance->mtaServiceState;
  }
  std::string machine;
  uint32_t status = Machine(instance, &machine);
  if (status == 0) status = PutBack(machine, earlier);
  // Another open may come once the service is back.
  Release(instance);
  return status;
}
