// The "Connection Manager" start-up step: session settings, the listener
// and the session machinery; at shutdown everything they hold.
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/startup_steps.h"
#include "sup/core/status.h"
#include "sup/net/command_packet.h"
#include "sup/net/master_socket.h"
#include "sup/net/peer_access.h"
#include "sup/net/session.h"
#include "sup/net/socket_startup.h"
#include "sup/trace/trace.h"

// SvcReleaseConnection queues its work, so shutdown needs PrvWaitForConnectionReleases to let
// queued releases finish before PrvReleaseLeftConnections deals with what remains.
void PrvSeedConnectionNumbers();
void PrvWaitForConnectionReleases();
void PrvReleaseLeftConnections();

namespace {

constexpr uint32_t kMinReuseSeconds = 60;

// The lookup's status is not checked. out starts as the default, so a lookup that writes nothing
// yields value.
uint32_t Dword(uint64_t profile, const char* key, uint32_t value) {
  uint32_t out = value;
  SvcGetProfileDword(profile, "configuration", key, value, &out);
  return out;
}

void ReadSessionSettings(uint64_t profile) {
  _tagSYSSESCONFIG* c = PrvSessionConfig();
  c->maxClientSessionRepairAttempt = Dword(profile, "maxClientSessionRepairAttempt", 30);
  c->maxServerSessionRepairWait = Dword(profile, "maxServerSessionRepairWait", 5);
  c->maxSessionReuseTime = Dword(profile, "maxSessionReuseTime", 360);
  // The reuse time has a floor: a profile value of 10 becomes 60, while the default of 360 stays
  // as it is.
  if (c->maxSessionReuseTime < kMinReuseSeconds) c->maxSessionReuseTime = kMinReuseSeconds;
  c->sessionCommandTimeout = Dword(profile, "sessionCommandTimeout", 10800000);
  c->sessionConnectRetry = Dword(profile, "sessionConnectRetry", 5);
  c->hungSessionRetryAttempt = Dword(profile, "hungSessionRetryAttempt", 30);
  c->hungSessionDelayPeriod = Dword(profile, "hungSessionDelayPeriod", 15000);
  c->crcRetryAttempt = Dword(profile, "crcRetryAttempt", 3);
  c->crcRetryDelayPeriod = Dword(profile, "crcRetryDelayPeriod", 1500);
  int32_t compress = 0;
  SvcGetProfileYesNo(profile, "configuration", "enableSocketCompression", 0, &compress);
  c->capabilities = compress ? SES_CAP_COMPRESS : 0;
  int32_t proxy = 0;
  SvcGetProfileYesNo(profile, "configuration", "enableProxy", 0, &proxy);
  c->enableProxy = proxy ? 1 : 0;
}

}  // namespace

// All settings are read before the listener and the sessions start, because both may use them at
// once. A failure in the command settings returns before anything was started, so there is nothing
// to undo.
uint32_t PrvInitConnectionManager(uint64_t profile) {
  Msg(CONNECTION, "Con: Connection manager starting");
  PrvReadSocketSettings(profile);
  uint32_t status = PrvReadCommandSettings(profile);
  if (status != SVC_OK) return status;
  ReadSessionSettings(profile);
  PrvReadAllowedPeers(profile);
  SvcGetGlobalDataEx()->sessionMode = SES_MODE_STANDALONE;
  PrvSeedConnectionNumbers();
  status = PrvStartMasterSocket();
  if (status == SVC_OK) {
    status = PrvInitSessions();
    // The listener is already running here; it is stopped again so that a failed start leaves no
    // listener without sessions behind it.
    if (status != SVC_OK) PrvStopMasterSocket();
  }
  if (status != SVC_OK) SvcSetFatalError(status);
  return status;
}

// Sessions go down before the listener, the reverse of the start. The second wait covers releases
// queued while those two were stopping; only then are the remaining connections released, so no
// work item still runs on them.
uint32_t PrvDeinitConnectionManager() {
  PrvWaitForConnectionReleases();
  PrvDeinitSessions();
  PrvStopMasterSocket();
  PrvWaitForConnectionReleases();
  PrvReleaseLeftConnections();
  PrvClearAllowedPeers();
  Msg(CONNECTION, "Con: Connection manager is now stopped");
  return SVC_OK;
}
