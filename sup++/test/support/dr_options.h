// The program's command line and the configured "drDebugPath", as the
// disaster-recovery options read them, set by a test; and the volume GUID
// path a drive's boot volume answers with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win_path.h"
#include "sup++/config/y_profile.h"
#include "sup/core/global_data.h"

namespace test_support {

inline void SetCommandLine(const std::string& line) {
  char* commandLine = SvcGetGlobalDataEx()->commandLine;
  std::strncpy(commandLine, line.c_str(), sizeof SvcGetGlobalDataEx()->commandLine - 1);
}

// Writes the system profile with only [configuration] drDebugPath.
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

}  // namespace test_support
