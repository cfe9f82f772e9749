// A fresh machine root for one test: a temporary directory named by
// KT_MACHINE, with machine.ini and drive directories made on demand, removed
// again at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine.h"

class TempMachine {
 public:
  TempMachine() {
    char pattern[] = "/tmp/kt_machine_XXXXXX";
    if (mkdtemp(pattern)) root_ = pattern;
    std::filesystem::create_directories(root_ + "/C");
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
  }
  ~TempMachine() {
    unsetenv("KT_MACHINE");
    platform::ReloadMachine();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::string& root() const { return root_; }
  // Host path of drive C:'s directory (machine default).
  std::string c() const { return root_ + "/C"; }

  // Writes machine.ini and reloads the description.
  void WriteIni(const std::string& text) {
    std::ofstream(root_ + "/machine.ini") << text;
    platform::ReloadMachine();
  }
  // Creates a host file (and its directories) below the root.
  void MakeFile(const std::string& relative, const std::string& content = "") {
    std::filesystem::path path = root_ + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  void MakeDir(const std::string& relative) {
    std::filesystem::create_directories(root_ + "/" + relative);
  }
  bool Exists(const std::string& relative) const {
    std::error_code ignored;
    return std::filesystem::exists(
        std::filesystem::symlink_status(root_ + "/" + relative, ignored));
  }

 private:
  std::string root_;
};
