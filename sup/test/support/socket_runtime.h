// Tracked memory and the socket layer, started once for a whole test
// program: include this header in exactly one test file of the program.
#pragma once

#include <gtest/gtest.h>

#include "sup/memory.h"
#include "sup/socket_startup.h"
#include "sup/status.h"

namespace {

class SocketRuntime : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), SVC_OK);
    ASSERT_EQ(PrvInitSockets(), SVC_OK);
  }
  void TearDown() override {
    PrvDeinitSockets();
    PrvDeinitMemoryList();
  }
};
const auto* const g_socketRuntime = ::testing::AddGlobalTestEnvironment(new SocketRuntime);

}  // namespace
