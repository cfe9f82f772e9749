/*
 * Ties a command to a scope by allocating it in the constructor and releasing it in the
 * destructor, through a non-owning copy of the connection.
 */
#include "sup++/net/y_scope_command.h"

namespace TQ {

YScopeCommand::YScopeCommand(const YConnection& connection, uint32_t serviceId, uint32_t commandId)
    : YBase("YScopeCommand", true), m_connection(connection) {
  m_connection.AllocateCommand(serviceId, commandId);
}

YScopeCommand::~YScopeCommand() { m_connection.ReleaseCommand(); }

}  // namespace TQ
