// Makes the test machine report a Windows version: machine.ini is written
// and the version taken into the global record as start-up does.
#pragma once

#include <cstdint>
#include <fstream>

#include "platform/machine.h"
#include "sup/core/global_data.h"
#include "sup/test/support/library_machine.h"

inline void SetMachineOsVersion(uint32_t major, uint32_t minor) {
  std::ofstream(LibraryMachine::root() / "machine.ini")
      << "[windows]\nmajor=" << major << "\nminor=" << minor << "\n";
  platform::ReloadMachine();
  const platform::OsVersion version = platform::GetVersion();
  SvcGetGlobalDataEx()->osMajor = version.major;
  SvcGetGlobalDataEx()->osMinor = version.minor;
}
