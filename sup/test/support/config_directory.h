// A temporary configuration directory (PATHCONFIG) for tests that read and
// write the system configuration file without starting the library, and
// one-line writes of that file (open, put, close, so that the next open
// sees the value).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win_path.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"

class ConfigDirectory {
 public:
  explicit ConfigDirectory(const std::string& name)
      : host_(std::filesystem::temp_directory_path() /
              (name + "_config_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(host_);
    std::filesystem::create_directories(host_);
    SvcSetPathMap(PATHCONFIG, platform::ToWindowsPath(host_.string()).c_str());
  }
  ~ConfigDirectory() {
    SvcSetPathMap(PATHCONFIG, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }

  const std::filesystem::path& host() const { return host_; }
  std::filesystem::path file() const { return host_ / "ktconfig.ini"; }

  std::string Read() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(const std::string& text) const {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }

  // Writes one value of the system configuration file.
  static void Put(const char* section, const char* key, const char* value) {
    uint64_t profile = 0;
    if (SvcOpenSystemProfile(&profile) != 0) return;
    SvcPutProfileString(profile, section, key, value);
    SvcCloseSystemProfile(profile);
  }

 private:
  std::filesystem::path host_;
};
