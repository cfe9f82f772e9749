// CatalogPeerTest with the volume agent modules beside the agent, the
// machine root "machine" and the peer's store "store": the fixture of the
// agent tests that back up what applications and writers hold.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"

class AppMachineTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    machine_ = root_ / "machine";
    store_ = (root_ / "store").string();
  }

  // The machine scripts/app-machine makes of the kind.
  void MakeMachine(const std::string& kind) {
    const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" + Machine() +
                                "' " + kind + " 2>&1");
    ASSERT_EQ(made.code, 0) << made.out;
  }
  // A Windows 6.1 machine with drives C: and D:, whose scripted snapshot
  // service lists the writers.
  void MakeWriterMachine(const std::string& writers) {
    for (const char* dir : {"C", "D", "vss"}) fs::create_directories(machine_ / dir);
    std::ofstream(machine_ / "machine.ini") << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\n";
    std::ofstream(machine_ / "vss" / "writers.xml") << writers;
  }
  // The agent's ktconfig.ini.
  void Configure(const std::string& text) {
    fs::create_directories(root_ / "app" / "config");
    Write(root_ / "app" / "config" / "ktconfig.ini", text);
  }

  fs::path machine_;
  std::string store_;
};
