/*
 * Holds a command on a connection for the length of a scope: the constructor allocates it and the
 * destructor releases it.
 */
#include "sup++/y_scope_command.h"

#include "sup++/y_error.h"

namespace TQ {

YScopeCommand::YScopeCommand(const YConnection& connection, uint32_t serviceId, uint32_t commandId)
    : YBase("YScopeCommand", true),
      m_connection(connection),
      m_serviceId(serviceId),
      m_commandId(commandId) {
  m_connection.AllocateCommand(serviceId, commandId);
}

YScopeCommand::~YScopeCommand() {
  // A destructor is noexcept by default, so a YError leaving it would terminate the process.
  try {
    m_connection.ReleaseCommand();
  } catch (const YError&) {
  }
}

}  // namespace TQ
