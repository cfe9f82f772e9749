// The in-process fixture of the SQL Server objects: the machine of
// scripts/app-machine DIR sql as the library's machine (Windows 6.1), a
// volume agent manager over it and its "SQL Server" container.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_error.h"
#include "sup/core/global_data.h"
#include "support/object_tree.h"

// The status of what the call raises; 0 when it raises nothing.
inline uint32_t CodeOf(const std::function<void()>& call, std::string* info = nullptr) {
  try {
    call();
  } catch (const TQ::YError& error) {
    if (info) *info = error.GetSummary().c_str();
    return error.GetOriginalCcode();
  }
  return 0;
}

class SqlMachineSuite : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    // The hives of the last test are forgotten before the machine is new.
    platform::RegistryBoot();
    const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" +
                                LibraryMachine::root().string() + "' sql 2>&1");
    ASSERT_EQ(made.code, 0) << made.out;
    // The machine's own name and drives, Windows 6.1.
    platform::ReloadMachine();
    SvcGetGlobalDataEx()->osMajor = 6;
    SvcGetGlobalDataEx()->osMinor = 1;
    platform::ReloadVssFixture();
    scope_ = std::make_unique<ManagerScope>();
    scope_->manager().Initialize();
    scope_->manager().RefreshObjects(true);
    sql_ = std::dynamic_pointer_cast<YSqlContainer>(
        scope_->manager().GetRootContainer()->FindObject(TQ::YString("SQL Server")));
    ASSERT_NE(sql_, nullptr);
  }
  void TearDown() override {
    sql_.reset();
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    WriteConfiguration("");
    VamSuite::TearDown();
  }

  std::unique_ptr<ManagerScope> scope_;
  std::shared_ptr<YSqlContainer> sql_;
};
