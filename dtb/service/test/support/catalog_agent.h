// Agent trees with the catalog module beside ktwinsvc and the detection
// settings the agent reads, for tests that run the agent as a process.
#pragma once

#include <string>

#include "svc/test/support/host_process.h"

class CatalogAgentTest : public StagedTreeTest {
 protected:
  // The agent's program in the new tree.
  std::string MakeCatalogAgentTree(const std::string& tree) {
    std::string program = MakeTree(tree, "ktwinsvc");
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindtb.so",
                       root_ / tree / "win" / "x86_64" / "ktwindtb.so");
    fs::create_directories(root_ / tree / "config");
    fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", root_ / tree / "config" / "ktdetect.ini");
    return program;
  }
};
