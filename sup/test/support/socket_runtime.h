// Tracked memory, the socket layer and the table of Windows entry points
// (the local address list comes through it), started once for a whole test
// program: include this header in exactly one test file of the program.
#pragma once

#include <gtest/gtest.h>

#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/socket_startup.h"
#include "sup/winext/win_ext_table.h"

namespace {

class SocketRuntime : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitSockets(), SVC_OK);
    ASSERT_EQ(PrvImportExtTable(), SVC_OK);
  }
  void TearDown() override {
    PrvUnimportExtTable();
    PrvDeinitSockets();
    PrvDeinitMemoryList();
  }
};
const auto* const g_socketRuntime = ::testing::AddGlobalTestEnvironment(new SocketRuntime);

}  // namespace
