// Access to the managed-code module "mgd", which hosts PowerShell and is
// loaded on demand: the manager finds or creates its instance once, keeps
// the shutdown order right (a caller's instance stops before the instance
// it depends on) and asks the module's driver for new runners.
//
// Failures are TQ::YError: 40 when no managed-code instance can be had
// (the autodetection's failure is only traced then), 206 when the driver
// answers without a runner, the pin's status when the instance went away.
// Safe from several threads: the first look-up is made under the
// manager's lock (jobs on several threads share the process's manager).
#pragma once

#include <cstdint>
#include <mutex>

#include "sup++/core/y_base.h"

namespace YMgd {
class YPowerShell;
}

namespace TQ {

class YMgdMgr : public YBase {
 public:
  enum : uint32_t { NO_INSTANCE = 40, NO_RUNNER = 206 };

  YMgdMgr() : YBase("YMgdMgr", true), m_instance(0) {}
  // Copies the cached handle.
  YMgdMgr(const YMgdMgr& other) : YBase(other), m_instance(other.Cached()) {}
  YMgdMgr& operator=(const YMgdMgr& other) {
    const uint64_t instance = other.Cached();
    std::lock_guard<std::mutex> lock(m_lock);
    m_instance = instance;
    return *this;
  }
  ~YMgdMgr() override {}

  // A new runner of the managed-code instance, owned by the caller from
  // then on. caller: the calling module's instance handle, which is
  // stopped and released before the managed-code instance at shutdown.
  YMgd::YPowerShell* AllocatePowerShell(uint64_t caller);

 private:
  uint64_t GetInstance(uint64_t caller);
  uint64_t Cached() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_instance;
  }

  mutable std::mutex m_lock;
  uint64_t m_instance;  // 0: not found yet
};

}  // namespace TQ
