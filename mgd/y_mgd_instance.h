// The managed-code module's instance: it keeps the PowerShell runners made
// for it that are still alive, and deletes those left when it is
// destroyed (a runner must not outlive its instance). The list is guarded
// by the instance's mutex: runners are made and deleted on their users'
// threads.
#pragma once

#include <cstddef>

#include "sup++/core/y_list.h"
#include "sup++/service/y_instance.h"

namespace YMgd {
class YPowerShell;
}

class YMgdInstance : public TQ::YInstance {
 public:
  YMgdInstance();
  // Deletes every runner still listed.
  ~YMgdInstance() override;

  // Appends the runner.
  void StorePowerShell(YMgd::YPowerShell* shell);
  // Removes every entry equal to the pointer, none when it is absent; the
  // runner itself is not touched.
  void RemovePowerShell(YMgd::YPowerShell* shell);
  // The number of entries (a runner listed twice counts twice).
  size_t GetPowerShellCount();

 private:
  TQ::YList<YMgd::YPowerShell*> m_powerShells;  // owning
};
