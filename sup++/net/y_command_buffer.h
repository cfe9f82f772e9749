// A typed view of a connection's current command packet. GetCommand reads
// the packet afresh each time (a resize may move it); Resize sizes the
// packet and sets its commandLength, throwing TQ::YError (CRITICAL, the
// buffer layer's status) with "Resize of command buffer to size N"
// attached when it fails.
#pragma once

#include <string>

#include "sup++/core/y_raise.h"
#include "sup++/net/y_connection.h"
#include "sup/core/status.h"
#include "sup/net/connection_buffer.h"
#include "sup/trace/trace.h"

namespace TQ {

template <typename T>
class YCommandBuffer {
 public:
  explicit YCommandBuffer(const YConnection& connection) : m_connection(connection) {}

  T* GetCommand() const { return m_connection.GetCommandBuffer<T>(); }
  T* operator->() const { return GetCommand(); }
  uint32_t GetCommandLength() const { return GetCommand()->header.commandLength; }
  const YConnection& GetConnection() const { return m_connection; }

  T* Resize(uint32_t length) {
    _tagSYSCMD_HDR* packet = nullptr;
    const uint32_t status = SvcResizeConnectionBufferAndSetCommandLength_Trace(
        __FILE__, __LINE__, m_connection, 0, length, &packet);
    if (status != SVC_OK) {
      const std::string info = "Resize of command buffer to size " + std::to_string(length);
      YRaiseInfo(CRITICAL, status, 0, __LINE__, "sup++\\YCommandBuffer",
                 "TQ::YCommandBuffer::Resize", info.c_str());
    }
    return reinterpret_cast<T*>(packet);
  }

 private:
  YConnection m_connection;
};

}  // namespace TQ
