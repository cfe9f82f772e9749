// A library start with the scripted catalog registered for each test, a
// fresh context, and the check that a test leaves no block or object.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dtb/client/context.h"
#include "dtb/client/object_id.h"
#include "dtb/client/view.h"
#include "dtb/test/support/scripted_catalog.h"
#include "sup++/test/support/live_objects.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_manager.h"
#include "sup/test/support/library_machine.h"

class CatalogSuite : public ModuleSuite {
 protected:
  static void SetUpTestSuite() {
    StartSuite({KT_TEST_MODULES "/ktwinunk.so"});
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    ScriptedCatalog::AllocateInstance();
    // One whole round (context, login, view, command, logout) makes the
    // handle buckets and registration state that live until shutdown.
    ScriptedCatalog warm;
    uint64_t context = 0, view = 0;
    _tagGuid id;
    ASSERT_EQ(EntAllocateContext(&context), 0u);
    ASSERT_EQ(EntLogin(context, "localinstance", "warm", "up"), 0u);
    ASSERT_EQ(EntAllocateView(context, nullptr, 7, &view), 0u);
    ASSERT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT, &id), 0u);
    ASSERT_EQ(EntReleaseContext(context), 0u);
  }
  static void TearDownTestSuite() {
    ScriptedCatalog::ReleaseInstance();
    ModuleSuite::TearDownTestSuite();
  }

  void SetUp() override {
    live_.Take();
    catalog_ = std::make_unique<ScriptedCatalog>();
    ASSERT_EQ(EntAllocateContext(&context_), 0u);
  }

  void TearDown() override {
    if (context_) {
      EXPECT_EQ(EntReleaseContext(context_), 0u);
    }
    catalog_.reset();
    live_.ExpectNoneLeft();
  }

  // Logs the context in in process and forgets the login's commands.
  void LogIn() {
    ASSERT_EQ(EntLogin(context_, "localinstance", "admin", "secret"), 0u);
    catalog_->Clear();
  }

  // Logs in, allocates a catalog view and makes its first call, so that
  // the view's server view and filter are in place; forgets the commands.
  uint64_t PreparedView() {
    LogIn();
    uint64_t view = 0;
    _tagGuid id;
    EXPECT_EQ(EntAllocateView(context_, nullptr, 7, &view), 0u);
    EXPECT_EQ(EntNormalizeObjectIdEx(view, DTB_FIXED_ROOT, &id), 0u);
    catalog_->Clear();
    return view;
  }

  // The context record, pinned only for the look.
  _tagENTCTX Snapshot() const {
    _tagENTCTX* record = nullptr;
    _tagENTCTX copy{};
    if (SvcGetPointer(DTB_HANDLE_CONTEXT, context_, &record) == 0) {
      copy = *record;
      SvcPutPointer(DTB_HANDLE_CONTEXT, context_, &record);
    }
    return copy;
  }

  LiveObjects live_;
  std::unique_ptr<ScriptedCatalog> catalog_;
  uint64_t context_ = 0;
};
