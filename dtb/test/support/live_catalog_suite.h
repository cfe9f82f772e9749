// A library start with the catalog module ktwindtb loaded in the test
// process and its instance "dtb" running on a fresh catalog in the
// application's database directory, a logged-in context for each test,
// and the check that a test leaves no block or object.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "dtb/client/context.h"
#include "dtb/client/view.h"
#include "sup++/test/support/live_objects.h"
#include "sup/config/default_password.h"
#include "sup/service/instance.h"
#include "sup/test/support/library_machine.h"

class LiveCatalogSuite : public ModuleSuite {
 protected:
  static void SetUpTestSuite() { StartCatalog(); }
  // With the further libraries linked beside the program.
  static void StartCatalog(std::initializer_list<const char*> besideProgram = {}) {
    // The message texts name the default user: in place before the start.
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    const std::filesystem::path app = LibraryMachine::root() / "C" / "App";
    std::filesystem::create_directory_symlink(KT_STAGE_DIR "/resource", app / "resource");
    std::filesystem::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindtb.so",
                                    app / "win" / "x86_64" / "ktwindtb.so");
    for (const char* library : besideProgram)
      std::filesystem::create_symlink(
          library, app / "win" / "x86_64" / std::filesystem::path(library).filename());
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    ASSERT_EQ(SvcAllocateAndStartInstance(0, 0, SVC_INSTANCE_ANY_TYPE, "dtb", "dtb", &instance_),
              0u);
    // One login round makes the state that lives until shutdown.
    uint64_t context = 0;
    ASSERT_EQ(Login(&context), 0u);
    ASSERT_EQ(EntReleaseContext(context), 0u);
  }
  static void TearDownTestSuite() {
    if (instance_) {
      EXPECT_EQ(SvcStopAndReleaseInstance(instance_), 0u);
    }
    instance_ = 0;
    ModuleSuite::TearDownTestSuite();
  }

  void SetUp() override {
    live_.Take();
    ASSERT_EQ(Login(&context_), 0u);
  }
  void TearDown() override {
    if (context_) {
      EXPECT_EQ(EntReleaseContext(context_), 0u);
    }
    context_ = 0;
    live_.ExpectNoneLeft();
  }

  // A new context logged in in process as the default user.
  static uint32_t Login(uint64_t* context) {
    uint32_t status = EntAllocateContext(context);
    char password[64] = {};
    if (status == 0) status = SvcGetDefaultPassword(sizeof(password), password);
    if (status == 0) status = EntLogin(*context, "localinstance", "admin", password);
    return status;
  }

  LiveObjects live_;
  uint64_t context_ = 0;
  static inline uint64_t instance_ = 0;
};
