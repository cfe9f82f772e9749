/*
 * Writes the socket defaults into the global record before starting the socket library, whose
 * status becomes the result of the step.
 */
#include "sup/socket_startup.h"

#include "sup/global_data.h"
#include "sup/osd_socket.h"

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
