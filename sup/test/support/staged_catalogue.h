// The staged message catalogue "kt<name>.msg" linked into a library
// machine's application tree and loaded at trace level 40, so that tests
// format the library's own message texts.
#pragma once

#include <filesystem>
#include <string>

#include "sup/test/support/library_machine.h"
#include "sup/trace/message_catalogue.h"

inline uint32_t LoadStagedCatalogue(const std::string& name) {
  std::filesystem::path resource = LibraryMachine::root() / "C" / "App" / "resource";
  std::filesystem::create_directories(resource);
  std::error_code ignored;
  std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/kt" + name + ".msg",
                                  resource / ("kt" + name + ".msg"), ignored);
  return SvcLoadMessage(40, name.c_str());
}

// A library suite whose tests format the support library's own messages.
class SupCatalogueSuite : public LibrarySuite {
 protected:
  static void SetUpTestSuite() {
    LibrarySuite::SetUpTestSuite();
    loaded_ = LoadStagedCatalogue("xxxsup");
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(40);
    LibrarySuite::TearDownTestSuite();
  }
  void SetUp() override { ASSERT_EQ(loaded_, 0u); }

  static inline uint32_t loaded_ = 0;
};
