// A library start on a machine with the ESE backup client: "ese.ini" in
// the machine root, the object data stream catalogue (the service names),
// the services on a test clock and "esebcli2.dll" bound as the module binds
// it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ods/dd/exc/ese_calls.h"
#include "platform/service_table.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/staged_catalogue.h"
#include "sup/trace/message_catalogue.h"

// Time moves only when a poll sleeps.
class Ex2TestClock : public platform::ServiceClock {
 public:
  uint64_t NowMs() override { return now; }
  void SleepMs(uint32_t ms) override {
    now += ms;
    sleeps.push_back(ms);
  }
  uint64_t now = 1000;
  std::vector<uint32_t> sleeps;
};

class Ex2Suite : public LibrarySuite {
 protected:
  static constexpr const char* kScript =
      "[tree]\nroot=EXCHCLUSTER\nchildren=NODE1,NODE2\n"
      "[group:First Storage Group]\nid=1\nlogFolder=C:\\Exch\\Logs\nlogPrefix=E00\ncircular=0\n"
      "database=Mailbox "
      "Store|0A112233445566778899AABBCCDDEEFF|C:\\Exch\\priv1.edb;C:\\Exch\\priv1.stm|0\n"
      "[messages]\n0xC8000230=No full backup has been taken yet\n";

  static void SetUpTestSuite() {
    LibrarySuite::SetUpTestSuite();
    std::filesystem::path resource = LibraryMachine::root() / "C" / "App" / "resource";
    std::filesystem::create_directories(resource);
    std::error_code ignored;
    std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/ktxxxods.msg",
                                    resource / "ktxxxods.msg", ignored);
    ASSERT_EQ(SvcLoadMessage(31, "xxxods"), 0u);
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(31);
    LibrarySuite::TearDownTestSuite();
  }

  void SetUp() override {
    previousClock_ = platform::SetServiceClock(&clock_);
    std::error_code ignored;
    for (const char* file : {"ese.calls", "ese.fullbackup", "services"})
      std::filesystem::remove(Root() / file, ignored);
    std::filesystem::create_directories(Root() / "C" / "Exch" / "Logs");
    Script(kScript);
    CreateService("MSExchangeIS", true);
    ASSERT_TRUE(Ex2BindEseClient());
  }
  void TearDown() override {
    Ex2UnbindEseClient();
    platform::SetServiceClock(previousClock_);
  }

  static std::filesystem::path Root() { return LibraryMachine::root(); }
  static void Script(const std::string& text) { std::ofstream(Root() / "ese.ini") << text; }
  static void Write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((Root() / relative).parent_path());
    std::ofstream(Root() / relative, std::ios::binary) << text;
  }

  // A service of the table, running or stopped.
  static void CreateService(const std::string& name, bool running,
                            const platform::ServiceBehaviour& behaviour = {}) {
    HANDLE manager = nullptr, service = nullptr;
    ASSERT_EQ(platform::OpenServiceManager("", &manager), 0u);
    platform::ServiceConfig config;
    config.displayName = name;
    ASSERT_EQ(platform::CreateService(manager, name, config, &service), 0u);
    if (running) {
      ASSERT_EQ(platform::StartService(service), 0u);
    }
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    ASSERT_EQ(platform::SetServiceBehaviour(name, behaviour), 0u);
  }
  static uint32_t ServiceState(const std::string& name) {
    HANDLE manager = nullptr, service = nullptr;
    uint32_t state = 0;
    platform::OpenServiceManager("", &manager);
    if (platform::OpenService(manager, name, &service) == 0) {
      platform::QueryServiceState(service, &state);
      platform::CloseServiceHandle(service);
    }
    platform::CloseServiceHandle(manager);
    return state;
  }

  // The lines of "ese.calls".
  static std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::ifstream in(Root() / "ese.calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Ex2TestClock clock_;
  platform::ServiceClock* previousClock_ = nullptr;
};
