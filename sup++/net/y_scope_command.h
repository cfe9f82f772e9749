// A command of a connection for the length of a scope, and the small value
// pairing a connection with a service and a command id. Neither owns the
// connection.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"

namespace TQ {

class YScopeCommand : public YBase {
 public:
  // Allocates the command; its TQ::YError leaves the constructor.
  YScopeCommand(const YConnection& connection, uint32_t serviceId, uint32_t commandId);
  YScopeCommand(const YScopeCommand&) = delete;
  YScopeCommand& operator=(const YScopeCommand&) = delete;
  // Releases the command (never throws).
  ~YScopeCommand() override;

 private:
  YConnection m_connection;
};

class YCommand : public YBase {
 public:
  YCommand(const YConnection& connection, uint32_t serviceId, uint32_t commandId)
      : YBase("YCommand", true),
        m_connection(connection),
        m_serviceId(serviceId),
        m_commandId(commandId) {}
  YCommand(const YCommand& other) = default;
  ~YCommand() override = default;

  const YConnection& GetConnection() const { return m_connection; }
  uint32_t GetServiceId() const { return m_serviceId; }
  uint32_t GetCommandId() const { return m_commandId; }

 private:
  YConnection m_connection;
  uint32_t m_serviceId;
  uint32_t m_commandId;
};

}  // namespace TQ
