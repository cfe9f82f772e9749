// A library start with the scripted volume agent registered for each test,
// a connection to it, and the check that a test leaves no block or object.
// The connection is in process, or with a loopback start a session
// connection to the library's own listener on a free loopback port, so
// that the requests cross the wire and every connection allocated on it
// shares its session.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ods++/test/support/scripted_volume_agent.h"
#include "sup++/net/y_connection.h"
#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup/core/handle_table.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/test/support/free_port.h"
#include "sup/test/support/library_machine.h"

class VolumeAgentSuite : public ModuleSuite {
 protected:
  static void SetUpTestSuite() { StartVolumeAgent(false); }
  static void TearDownTestSuite() {
    ScriptedVolumeAgent::ReleaseInstance();
    SvcDeinitialize(flags());
    LibraryMachine::Remove();
    target().clear();
  }

  static void StartVolumeAgent(bool loopback) {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::filesystem::create_symlink(
        KT_TEST_MODULES "/ktwinunk.so",
        LibraryMachine::root() / "C" / "App" / "win" / "x86_64" / "ktwinunk.so");
    flags() = kFlags | (loopback ? uint32_t{SVC_INIT_CONNECTION_MANAGER} : 0u);
    const uint32_t port = loopback ? FreeLoopbackPort() : 0;
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string portArg = "-configuration.port=" + std::to_string(port);
    char* argv[] = {&program[0], &portArg[0], nullptr};
    ASSERT_EQ(SvcInitialize(flags(), loopback ? 2 : 1, argv), 0u);
    ASSERT_NO_FATAL_FAILURE(WarmUpConnections());
    if (loopback) {
      // The first session grows the handle tables for good.
      target() = "127.0.0.1:" + std::to_string(port);
      uint64_t connection = 0;
      ASSERT_EQ(SvcAllocateConnectionByString(target().c_str(), "Warm-up", 0, &connection), 0u);
      ASSERT_EQ(SvcReleaseConnection(connection), 0u);
      ASSERT_TRUE(EndSessions());
    }
    ScriptedVolumeAgent::AllocateInstance();
  }

  void SetUp() override {
    live_.Take();
    agent_ = std::make_unique<ScriptedVolumeAgent>();
    if (target().empty()) {
      ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection_), 0u);
    } else {
      ASSERT_EQ(
          SvcAllocateConnectionByString(target().c_str(), "Volume agent test", 0, &connection_),
          0u);
    }
  }

  void TearDown() override {
    if (connection_) {
      EXPECT_EQ(SvcReleaseConnection(connection_), 0u);
    }
    // An idle client session stays for reuse: both ends go with the test.
    if (!target().empty()) {
      EXPECT_TRUE(EndSessions());
    }
    agent_.reset();
    live_.ExpectNoneLeft();
  }

  TQ::YConnection Connection() const { return TQ::YConnection(connection_); }

  // The session of a connection of this process; 0 when it has none.
  static uint64_t SessionOf(uint64_t connection) {
    uint64_t session = 0;
    SvcGetConnectionSession(connection, &session);
    return session;
  }

  LiveObjects live_;
  std::unique_ptr<ScriptedVolumeAgent> agent_;
  uint64_t connection_ = 0;

 private:
  // Releases every session, also one whose accept was still running, until
  // none is left.
  static bool EndSessions() {
    std::set<uint64_t> released;
    return runtime_fixture::WaitUntil([&] {
      uint32_t count = 0;
      SvcGetResourceCountOfType(HANDLE_TYPE_SESSION, &count);
      for (uint64_t handle = 0;
           SvcGetNextResource(HANDLE_TYPE_SESSION, &handle) == 0 && handle != 0;)
        if (released.insert(handle).second) SvcReleaseSession(0, handle);
      return count == 0;
    });
  }

  static uint32_t& flags() {
    static uint32_t value = kFlags;
    return value;
  }
  // The listener's address with a loopback start; empty otherwise.
  static std::string& target() {
    static std::string value;
    return value;
  }
};
