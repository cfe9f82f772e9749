/*
 * Reads or replaces the trace masks of a connection's peer with a single request and reply. Both
 * public functions go through ExchangeMask: the getter sends an empty list and returns the reply's
 * text, the setter sends its list and ignores that text.
 */
#include "sup++/util/util_message_mask.h"

#include <cstring>
#include <string>

#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_connection.h"
#include "sup++/net/y_scope_command.h"
#include "sup/service/service_registry.h"
#include "sup/service/support_commands.h"
#include "sup/text/utf8_string.h"

namespace TQ {
namespace YUtil {

namespace {

// One command 9 exchange; returns the reply's mask text.
YString ExchangeMask(uint64_t handle, uint32_t operation, const char* masks) {
  // The scope and the buffer are built on the connection, so it is declared first and destroyed
  // last.
  YConnection connection(handle);
  YScopeCommand scope(connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_MESSAGE_MASK);
  YCommandBuffer<_tagSVC_SYS_GETSET_MSG_MASK> buffer(connection);
  _tagSVC_SYS_GETSET_MSG_MASK* request = buffer.Resize(SVC_SUP_MESSAGE_MASK_LENGTH);
  request->operation = operation;
  // Clears the whole field, so no leftover buffer bytes after the list's end are sent to the peer.
  memset(request->masks, 0, sizeof request->masks);
  Utf8ncpy(request->masks, masks, sizeof request->masks);
  connection.SubmitRequest(0, 0);
  const _tagSVC_SYS_GETSET_MSG_MASK* reply = buffer.GetCommand();
  // A reply shorter than the full record may lack part of the mask field, so it counts as empty
  // text.
  if (reply->header.commandLength < SVC_SUP_MESSAGE_MASK_LENGTH) return YString();
  // The length is bounded by the field, in case the peer filled it without a terminator.
  return YString(std::string(reply->masks, strnlen(reply->masks, sizeof reply->masks)));
}

}  // namespace

YString GetMessageMaskEx(uint64_t connection) {
  return ExchangeMask(connection, SVC_SUP_MESSAGE_MASK_GET, "");
}

void SetMessageMaskEx(uint64_t connection, const YString& masks) {
  ExchangeMask(connection, SVC_SUP_MESSAGE_MASK_SET, masks.c_str());
}

}  // namespace YUtil
}  // namespace TQ
