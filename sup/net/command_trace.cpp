// The trace line of one command packet.
#include "sup/core/handle_table.h"
#include "sup/net/command_packet.h"
#include "sup/trace/trace.h"

// The fields common to all four line forms, joined to each format as adjacent string literals. The
// arguments from flags to dataChecksum must keep this order in each call below.
#define KT_PACKET_FIELDS                                                                         \
  "packetFlags=0x%4.4nx serviceId=0x%8.8lx commandId=0x%8.8lx commandLength=%lu ccode=0x%8.8lx " \
  "sequenceId=%lu headerChecksum=%8.8lx dataChecksum=%8.8lx"

void PrvTraceCommandPacket(uint32_t level, uint64_t session, const char* host, uint32_t port,
                           uint32_t send, const _tagSYSCMD_HDR* p) {
  if (p == nullptr) return;
  const char* direction = send ? "SEND" : "RECV";
  const char* name = SvcGetSessionPacketTypeDescription(p->type);
  // Cut to the low 16 bits to go with the four hex digits in the format; 2873 is 0B39.
  const uint16_t type = static_cast<uint16_t>(p->type);
  const uint16_t flags = static_cast<uint16_t>(p->packetFlags);
  // The packet carries only the handle's low word, so the connection type is put back in the high
  // word. The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  const uint64_t remote = static_cast<uint64_t>(HANDLE_TYPE_CONNECTION) << 32 | p->hRemoteConn;
  if (host == nullptr) host = "";
  // Session and hRemoteConn are tested separately, giving four forms, so a handle that is 0 is
  // left out of the line.
  if (session != 0 && p->hRemoteConn != 0)
    Msg(level, "Ses: %h [%20s:%-5d] %h %s %s (0x%4.4nx) hRemoteConn=0x%8.8lx " KT_PACKET_FIELDS,
        session, host, port, remote, direction, name, type, p->hRemoteConn, flags, p->serviceId,
        p->commandId, p->commandLength, p->ccode, p->sequenceCounter, p->headerChecksum,
        p->dataChecksum);
  else if (session != 0)
    Msg(level, "Ses: %h [%20s:%-5d] %s %s (0x%4.4nx) " KT_PACKET_FIELDS, session, host, port,
        direction, name, type, flags, p->serviceId, p->commandId, p->commandLength, p->ccode,
        p->sequenceCounter, p->headerChecksum, p->dataChecksum);
  else if (p->hRemoteConn != 0)
    Msg(level, "Ses: %h %s %s (0x%4.4nx) hRemoteConn=0x%8.8lx " KT_PACKET_FIELDS, remote, direction,
        name, type, p->hRemoteConn, flags, p->serviceId, p->commandId, p->commandLength, p->ccode,
        p->sequenceCounter, p->headerChecksum, p->dataChecksum);
  else
    Msg(level, "Ses: %s %s (0x%4.4nx) " KT_PACKET_FIELDS, direction, name, type, flags,
        p->serviceId, p->commandId, p->commandLength, p->ccode, p->sequenceCounter,
        p->headerChecksum, p->dataChecksum);
}
