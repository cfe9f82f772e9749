// AppMachineTest with the storage-group agent's module beside the agent:
// the fixture of the tests that drive ktwinsvc and ktspeer on the Exchange
// 2000-2007 machines of scripts/app-machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"

class Ex2AgentTest : public AppMachineTest {
 protected:
  // A whole backup or restore of a sanitized agent on a busy machine.
  static constexpr int kPeerRunMs = 240000;

  void SetUp() override {
    AppMachineTest::SetUp();
    fs::create_symlink(fs::path(KT_STAGE_DIR "/win/x86_64") / "ktwinex2.so",
                       root_ / "app" / "win" / "x86_64" / "ktwinex2.so");
  }
  Run Peer(const std::vector<std::string>& args) { return Ktspeer(args, kPeerRunMs); }
};

// Every path below a folder, links not followed, sorted.
inline std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it)
    paths.push_back(fs::relative(it->path(), folder).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}
