// ktspeer catalog login against ktwinsvc: the default user logs in with the
// default password and gets its object id; an unknown user and the group's
// name are refused with their statuses; a new catalog takes its default
// user's password from the agent's setting, which is then kept sealed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class CatalogLoginHostTest : public CatalogAgentTest {
 protected:
  void SetUp() override {
    CatalogAgentTest::SetUp();
    program_ = MakeCatalogAgentTree("app");
    peer_ = MakeTree("peer", "ktspeer");
    port_ = std::to_string(FreeLoopbackPort());
  }

  // ktspeer catalog login; *code is its exit code.
  std::string Login(const std::vector<std::string>& user, int* code) {
    std::vector<std::string> args = {"catalog", "login", "127.0.0.1:" + port_};
    args.insert(args.end(), user.begin(), user.end());
    HostProcess peer(peer_, args, Machine());
    *code = peer.WaitForExit();
    return peer.output();
  }

  std::string program_, peer_, port_;
};

TEST_F(CatalogLoginHostTest, TheDefaultUserLogsInAndOthersAreRefused) {
  HostProcess host(program_, {"-configuration.port=" + port_, "-debug.debugOutput=INIT"},
                   Machine());
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(WaitForTrace("app", "Svc: ktwinsvc is running")) << host.output();

  int code = -1;
  std::string output = Login({}, &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("user object id {"), std::string::npos) << output;

  const struct {
    const char* user;
    const char* status;
  } refused[] = {{"nobody", "status 1020"}, {"Administrators", "status 1021"}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.user);
    output = Login({row.user}, &code);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find(row.status), std::string::npos) << output;
  }
  // A good login after the failed ones still works.
  output = Login({}, &code);
  EXPECT_EQ(code, 0) << output;
}

TEST_F(CatalogLoginHostTest, ANewCatalogsDefaultUserHasTheConfiguredPassword) {
  const fs::path config = root_ / "app" / "config" / "ktconfig.ini";
  std::ofstream(config) << "[configuration]\ndefaultPassword=Other-Pass-9\n";
  HostProcess host(program_, {"-configuration.port=" + port_, "-debug.debugOutput=INIT"},
                   Machine());
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(WaitForTrace("app", "Svc: ktwinsvc is running")) << host.output();

  // The peer's own setting is the password it sends.
  const struct {
    const char* password;  // null: the build's default
    int code;
    const char* shows;
  } rows[] = {{nullptr, 1, "status 1021"},
              {"other-pass-9", 1, "status 1021"},
              {"Other-Pass-9", 0, "user object id {"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.password ? row.password : "build default");
    std::vector<std::string> args;
    if (row.password) args.push_back(std::string("-configuration.defaultPassword=") + row.password);
    int code = -1;
    const std::string output = Login(args, &code);
    EXPECT_EQ(code, row.code) << output;
    EXPECT_NE(output.find(row.shows), std::string::npos) << output;
  }
  // The catalog has read the password by the time it accepts it, and the
  // clear text is sealed in the file then: the service's start may come
  // after the host's "running" line.
  std::ostringstream stored;
  stored << std::ifstream(config).rdbuf();
  EXPECT_EQ(stored.str().find("Other-Pass-9"), std::string::npos)
      << stored.str() << TraceText("app");
  EXPECT_NE(stored.str().find("defaultPassword="), std::string::npos) << stored.str();
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
}

}  // namespace
