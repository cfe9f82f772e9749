// One exchange of a volume agent data command on a connection: the
// command for the length of the exchange, the request filled through the
// typed packet, the reply read from the same packet. A failed exchange or
// a nonzero status throws TQ::YError with the status (5118 from GET_PIECES
// is the end of an object's pieces) and no reply field is read.
#pragma once

#include <cstdint>

#include "ods++/client/vam_commands.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_connection.h"
#include "sup++/net/y_scope_command.h"

// fill(buffer) sizes the packet (buffer.Resize or VamResizeWithXml) and
// fills the request; read(buffer) reads the reply.
template <typename T, typename Fill, typename Read>
void VamExchange(const TQ::YConnection& connection, uint32_t command, Fill fill, Read read) {
  TQ::YScopeCommand scope(connection, VAM_SERVICE_ID, command);
  TQ::YConnection copy(connection);
  TQ::YCommandBuffer<T> buffer(copy);
  fill(buffer);
  copy.SubmitRequest(0, 0);
  read(buffer);
}

template <typename T, typename Fill>
void VamExchange(const TQ::YConnection& connection, uint32_t command, Fill fill) {
  VamExchange<T>(connection, command, fill, [](TQ::YCommandBuffer<T>&) {});
}

// The reply, after checking that the agent sent at least length bytes
// (36 otherwise).
void VamCheckReplyLength(const _tagSYSCMD_HDR* reply, uint32_t length);
template <typename T>
const T* VamReply(const TQ::YCommandBuffer<T>& buffer, uint32_t length) {
  const T* reply = buffer.GetCommand();
  VamCheckReplyLength(&reply->header, length);
  return reply;
}
