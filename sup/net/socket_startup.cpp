/*
 * Fills the socket settings of the global record in two passes, and starts and ends the system's
 * socket library. The first pass stores fixed defaults, which need no configuration. The second
 * overwrites them from a profile and adds the retry count, the port and the no-delay option. Both
 * write the same fields, so the profile pass has to run last for the configured values to hold.
 */
#include "sup/net/socket_startup.h"

#include <strings.h>

#include <cstring>

#include "sup/config/profile_api.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/osd/osd_socket.h"
#include "sup/text/runtime_number.h"
#include "sup/text/runtime_string.h"

uint32_t PrvInitSockets() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  glb->connectTimeout = 15000;
  glb->inactivityTimeout = 60000;
  glb->socketSendBufferSize = 0xFFFFFFFF;
  glb->socketRecvBufferSize = 0xFFFFFFFF;
  glb->socketSendCap = SYS_NO_SEND_CAP;
  return OsdInitializeSockets();
}

uint32_t PrvDeinitSockets() { return OsdDeinitializeSockets(); }

namespace {

// "-1" (or any negative text) is the system's buffer size; the number
// reader would take it as 0, a buffer of nothing.
uint32_t BufferSize(uint64_t profile, const char* key) {
  char text[32];
  SvcGetProfileString(profile, "configuration", key, "-1", sizeof text, text);
  SvcTrim(text);
  uint32_t size = 0xFFFFFFFF;
  // Any text that starts with a minus skips the parser and keeps 0xFFFFFFFF, so "-5" means the
  // same as "-1".
  if (text[0] != '-') SvcParseDword(text, &size);
  return size;
}

}  // namespace

uint32_t PrvReadSocketSettings(uint64_t profile) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  auto dword = [profile](const char* key, uint32_t value, uint32_t* out) {
    SvcGetProfileDword(profile, "configuration", key, value, out);
  };
  dword("timeoutConnect", 10000, &glb->connectTimeout);
  dword("timeoutInactive", 60000, &glb->inactivityTimeout);
  glb->socketSendBufferSize = BufferSize(profile, "SO_SNDBUF");
  glb->socketRecvBufferSize = BufferSize(profile, "SO_RCVBUF");
  dword("maxSocketSendSize", 0x100000, &glb->socketSendCap);
  dword("socketConnectRetry", 1, &glb->socketConnectRetry);
  dword("port", SvcGetOEMDataEx()->agentPort, &glb->agentPort);
  char nagle[16];
  SvcGetProfileString(profile, "configuration", "disableNagle", "Yes", sizeof nagle, nagle);
  SvcTrim(nagle);
  glb->disableNagle = strcasecmp(nagle, "No") != 0 && strcmp(nagle, "0") != 0;
  return 0;
}
