// A restored system's SYSTEM hive for the finalization tests, written as a
// hive file real tools read: Select (Default 1, Current 2, LastKnownGood
// 1), ControlSet001 and ControlSet002 with the storage drivers' Start 3,
// and the MountedDevices values given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_hive_file.h"
#include "platform/registry_tree.h"

namespace system_hive {

inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

inline std::string Dword(uint32_t value) {
  return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

struct Options {
  bool lsiSas = true;  // ControlSet002\Services\LSI_SAS present
  std::vector<std::pair<std::string, std::string>> mountedDevices;  // name, bytes
};

// Writes the hive at hostPath; true when it was written.
inline bool Write(const std::string& hostPath, const Options& options) {
  platform::RegKey root;
  root.name = u"SYSTEM";
  auto select = platform::AddChild(&root, u"Select");
  platform::PutValue(select.get(), u"Default", REG_DWORD, Dword(1));
  platform::PutValue(select.get(), u"Current", REG_DWORD, Dword(2));
  platform::PutValue(select.get(), u"LastKnownGood", REG_DWORD, Dword(1));
  for (const char* set : {"ControlSet001", "ControlSet002"}) {
    auto services = platform::AddChild(platform::AddChild(&root, Wide(set)).get(), u"Services");
    for (const char* driver : {"LSI_SAS", "intelide", "pciide"}) {
      if (!options.lsiSas && std::string(driver) == "LSI_SAS" &&
          std::string(set) == "ControlSet002")
        continue;
      auto key = platform::AddChild(services.get(), Wide(driver));
      platform::PutValue(key.get(), u"Start", REG_DWORD, Dword(3));
    }
  }
  auto mounted = platform::AddChild(&root, u"MountedDevices");
  for (const auto& value : options.mountedDevices)
    platform::PutValue(mounted.get(), Wide(value.first), REG_BINARY, value.second);
  return platform::WriteHiveFile(hostPath, root, false) == 0;
}

}  // namespace system_hive
