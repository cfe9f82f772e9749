// A staged ktwinsvc tree with the catalog module beside the program and the
// detect file that starts it, for tests that run the agent.
#pragma once

#include <string>

#include "svc/test/support/host_process.h"

class CatalogAgentTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    program_ = MakeTree("app", "ktwinsvc");
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindtb.so",
                       root_ / "app" / "win" / "x86_64" / "ktwindtb.so");
    fs::create_directories(root_ / "app" / "config");
    fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", root_ / "app" / "config" / "ktdetect.ini");
  }

  std::string program_;
};
