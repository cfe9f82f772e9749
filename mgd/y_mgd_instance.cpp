#include "mgd/y_mgd_instance.h"

#include "mgd/y_power_shell.h"

YMgdInstance::YMgdInstance() : m_powerShells(true) {}

YMgdInstance::~YMgdInstance() {
  // Each runner's destructor unlists itself: delete them outside the lock,
  // from a list of their own.
  TQ::YList<YMgd::YPowerShell*> left(true);
  {
    TQ::YMutex::YLock lock = m_mutex.Lock();
    left.swap(m_powerShells);
  }
}

void YMgdInstance::StorePowerShell(YMgd::YPowerShell* shell) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  m_powerShells.push_back(shell);
}

void YMgdInstance::RemovePowerShell(YMgd::YPowerShell* shell) {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  m_powerShells.remove(shell);
}

size_t YMgdInstance::GetPowerShellCount() {
  TQ::YMutex::YLock lock = m_mutex.Lock();
  return m_powerShells.size();
}
