// The Connection Manager and Registration Manager start-up steps until the
// session layer and the registration service exist: only the socket and
// command settings are read.
#include "sup/command_packet.h"
#include "sup/socket_startup.h"
#include "sup/startup_steps.h"

uint32_t PrvInitConnectionManager(uint64_t profile) {
  PrvReadSocketSettings(profile);
  return PrvReadCommandSettings(profile);
}
uint32_t PrvDeinitConnectionManager() { return 0; }

uint32_t PrvInitRegistration(uint64_t profile) { return 0; }
uint32_t PrvDeinitRegistration() { return 0; }
