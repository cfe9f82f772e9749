// ktwinsvc running the catalog, the object data stream service and the
// test class driver "odt1" (module "odt") on a free loopback port, and
// ktspeer runs against it.
#pragma once

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"

class OdsAgentTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    const fs::path bin = root_ / "app" / "win" / "x86_64";
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwinods.so", bin / "ktwinods.so");
    fs::create_symlink(KT_ODS_TEST_MODULES "/ktwinodt.so", bin / "ktwinodt.so");
    std::ofstream(root_ / "app" / "config" / "ktdetect.ini")
        << "[generic]\nsup=dtb,dtb\nsup.ods=ods,ods\nods=odt1,odt\n";
    fs::create_directories(root_ / "machine" / "odt");
  }

  // The driver's script, read at its start.
  void Script(const std::string& text) {
    std::ofstream(root_ / "machine" / "odt" / "odt1.ini") << text;
  }
  // The opcodes the driver recorded, in order.
  std::vector<std::string> Opcodes() const {
    std::ifstream in(root_ / "machine" / "odt" / "odt1.log");
    std::vector<std::string> opcodes;
    for (std::string line; std::getline(in, line);) opcodes.push_back(line.substr(0, 8));
    return opcodes;
  }
};
