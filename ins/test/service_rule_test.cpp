// Service rules over the machine's service table, with a service clock that
// moves only when the code under test waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/service_table.h"
#include "platform/test/support/still_service_clock.h"
#include "sup/service/service_functions.h"

namespace {

using install_machine::InOrder;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::SetupLog;

class ServiceRule : public InstallSuite {
 protected:
  void SetUp() override {
    InstallSuite::SetUp();
    // The clock is a member of the fixture, so the earlier one is kept and put back before the
    // fixture is destroyed.
    previous_ = platform::SetServiceClock(&clock_);
  }
  void TearDown() override {
    // The service table outlasts a single test. Results are ignored because a test creates only
    // some of these services, and the deletion comes before the clock is put back so that any wait
    // in it costs no real time.
    for (const char* name : {"KtInsA", "KtInsB", "KtInsHang", "vds"})
      SvcDeleteService(nullptr, name);
    platform::SetServiceClock(previous_);
  }

  static platform::ServiceConfig Config(const char* name) {
    platform::ServiceConfig config;
    HANDLE manager = nullptr, service = nullptr;
    // These checks do not stop the helper: a failure is recorded and the caller gets a
    // configuration with its default values.
    EXPECT_EQ(platform::OpenServiceManager("", &manager), 0u);
    EXPECT_EQ(platform::OpenService(manager, name, &service), 0u) << name;
    platform::QueryServiceConfig(service, &config);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    return config;
  }
  // Installs the service and asks it to start, without waiting.
  static void Running(const char* name, const platform::ServiceBehaviour& behaviour) {
    ASSERT_EQ(SvcCreateService(nullptr, name, name, "", "C:\\S\\s.exe"), 0u);
    // The behaviour has to be in place before the start request, since a service that hangs on
    // start must do so from this first request.
    ASSERT_EQ(platform::SetServiceBehaviour(name, behaviour), 0u);
    HANDLE manager = nullptr, service = nullptr;
    platform::OpenServiceManager("", &manager);
    platform::OpenService(manager, name, &service);
    platform::StartService(service);
    platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
  }

  StillServiceClock clock_;
  platform::ServiceClock* previous_ = nullptr;
};

// The rows build on each other: KtInsA from the first row is still in the table when the third
// installs it again.
TEST_F(ServiceRule, OperationsTable) {
  const struct {
    const char* rules;
    uint32_t code;
    // The texts must appear in this order. An empty list asks for nothing, and such rows rest on
    // the code and the absent text.
    std::initializer_list<std::string> logged;
    const char* absent;  // a text the log must not hold
  } rows[] = {
      {"service=Install,KtInsA,Agent A,About A,C:\\T\\a.exe\n",
       0,
       {"Installing service KtInsA Agent A About A C:\\T\\a.exe"},
       "Failed"},
      {"service=install,KtInsB\n", 0, {"Installing service KtInsB"}, "Failed"},
      {"service=install,KtInsA,A,B,C:\\T\\a.exe\nservice=start,KtInsA,x,y,z\n"
       "service=stop,KtInsA\n",
       0,
       {"Starting service: KtInsA", "Stopping service: KtInsA"},
       "Failed"},
      {"service=pause,KtInsA\n", 7000, {"Unrecognized service control rule pause"}, nullptr},
      // A service program the run did not install is refused.
      {"service=install,KtInsC,C,C,C:\\Windows\\cmd.exe\n", 36, {}, "Installing service"},
      // A removal of a service that is not there logs nothing.
      {"service=remove,KtInsMissing\n", 0, {}, "YServiceRule"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RunInstall(std::string("[install]\n") + row.rules), row.code) << row.rules;
    const std::string log = Read(SetupLog());
    EXPECT_TRUE(InOrder(log, row.logged)) << row.rules << log;
    if (row.absent) {
      // The search begins at the first executed rule, so what the log holds before that cannot
      // spoil the check.
      EXPECT_EQ(log.find(std::string(row.absent), log.find("Executing rule")), std::string::npos)
          << row.rules << log;
    }
  }
  // The program path is quoted; two fields give empty texts.
  EXPECT_EQ(Config("KtInsA").binaryPath, "\"C:\\T\\a.exe\"");
  // The first row named it "Agent A". Finding "A" shows that installing an existing service
  // updates it rather than failing or keeping the old settings.
  EXPECT_EQ(Config("KtInsA").displayName, "A");
  EXPECT_EQ(Config("KtInsB").binaryPath, "\"\"");
  EXPECT_EQ(Config("KtInsB").displayName, "");
}

TEST_F(ServiceRule, EachOperationReportsItsText) {
  YINS::YInstaller installer;
  std::vector<std::string> reports;
  installer.SetCallback([&](const TQ::YString& text, double) { reports.push_back(text); });
  // The first rule removes a service that is not there. It logs nothing of its own, as the table
  // shows, but its status report still comes, so four rules give four reports.
  EXPECT_EQ(RunInstall(installer,
                       "[install]\nservice=remove,KtInsA\nservice=install,KtInsA,A,B,C:\\T\\a\n"
                       "service=start,KtInsA\nservice=stop,KtInsA\n"),
            0u);
  EXPECT_EQ(reports, (std::vector<std::string>{"Removing the service", "Installing the service",
                                               "Starting the service", "Stopping the service"}));
}

TEST_F(ServiceRule, RemovalOfAServiceThatNeverStopsStillDeletesIt) {
  platform::ServiceBehaviour hangs;
  // The stop request is accepted but never completes. With the still clock the rule's wait runs
  // out without real time passing.
  hangs.stopHangs = true;
  Running("KtInsHang", hangs);
  EXPECT_EQ(RunInstall("[install]\nservice=remove,KtInsHang\n"), 0u);
  const std::string log = Read(SetupLog());
  // The failed stop is logged but does not end the rule: the deletion is still requested, and the
  // run completes with 0.
  EXPECT_NE(log.find("Failed to stop service "), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to delete service"), std::string::npos) << log;
  // Marked for deletion: it goes once it stops, and no new one is made meanwhile.
  HANDLE manager = nullptr, service = nullptr;
  platform::OpenServiceManager("", &manager);
  // The name stays taken while the old service lives. No service handle is closed below because
  // this call yields none.
  EXPECT_EQ(platform::CreateService(manager, "KtInsHang", {}, &service),
            uint32_t{ERROR_SERVICE_MARKED_FOR_DELETE});
  platform::CloseServiceHandle(manager);
}

TEST_F(ServiceRule, RefusedCreateLogsItsStatusAndTheStoppedVdsService) {
  // The 5000 characters make the service table refuse the program path. The path still lies under
  // C:\T, so the rule gets past its check of the target and reaches the create call.
  const std::string rule =
      "[install]\nservice=install,KtInsA,A,B,C:\\T\\" + std::string(5000, 'p') + "\n";
  // First pass: vds runs normally, so the log must not mention it.
  Running("vds", platform::ServiceBehaviour());
  const uint32_t code = RunInstall(rule);
  EXPECT_NE(code, 0u);
  std::string log = Read(SetupLog());
  // The number in the log has to be the same one that the run ends with.
  EXPECT_TRUE(InOrder(log, {"Failed to create service  ('" + std::to_string(code) + "')",
                            "GetLastError() returns: '"}))
      << log;
  EXPECT_EQ(log.find("vds service"), std::string::npos) << log;

  // Start-pending for ever: not running, whatever else runs on the host. It
  // cannot be deleted after, so this comes last.
  ASSERT_EQ(SvcDeleteService(nullptr, "vds"), 0u);
  platform::ServiceBehaviour hangs;
  // The service stays start-pending, which the rule must treat as not running.
  hangs.startHangs = true;
  Running("vds", hangs);
  // The state of vds changes only what is logged: the run ends with the same code as before.
  EXPECT_EQ(RunInstall(rule), code);
  log = Read(SetupLog());
  EXPECT_TRUE(InOrder(log, {"Failed to create service  ('", "GetLastError() returns: '",
                            "The windows vds service is apparently not running, please start it "
                            "and retry install."}))
      << log;
}

}  // namespace
