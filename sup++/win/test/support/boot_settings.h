// What the boot volume's rules read, set by tests: the process command line,
// the configured debug path and a drive's volume GUID path.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup++/config/y_profile.h"
#include "sup/core/global_data.h"

inline void SetCommandLine(const std::string& line) {
  char* commandLine = SvcGetGlobalDataEx()->commandLine;
  std::strncpy(commandLine, line.c_str(), sizeof SvcGetGlobalDataEx()->commandLine - 1);
}

// The system profile's "drDebugPath", the configured "-drDebug" volume.
inline void SetDebugPath(const char* path) {
  std::string host;
  ASSERT_EQ(platform::ToHostPath(TQ::YProfile::GetSystemProfilePath().c_str(), &host), 0u);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::trunc) << "[configuration]\ndrDebugPath=" << path << "\n";
}

inline std::string GuidPath(char letter) {
  std::string path;
  EXPECT_TRUE(platform::VolumeGuidPath(letter, &path)) << letter;
  return path;
}
