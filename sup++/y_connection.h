// The non-owning core of a connection: a 64-bit connection handle, copied
// freely and ordered by its value so that it can key ordered containers.
#pragma once

#include <cstdint>

namespace TQ {

class YConnection {
 public:
  YConnection() : m_handle(0) {}
  explicit YConnection(uint64_t handle) : m_handle(handle) {}
  YConnection(const YConnection& other) = default;
  YConnection& operator=(const YConnection& other) = default;
  virtual ~YConnection() {}

  uint64_t GetHandle() const { return m_handle; }
  operator uint64_t() const { return m_handle; }

  bool operator<(const YConnection& other) const { return m_handle < other.m_handle; }
  bool operator==(const YConnection& other) const { return m_handle == other.m_handle; }
  bool operator!=(const YConnection& other) const { return m_handle != other.m_handle; }

 private:
  uint64_t m_handle;
};

}  // namespace TQ
