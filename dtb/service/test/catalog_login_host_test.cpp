// ktspeer catalog login against ktwinsvc: the default user logs in with the
// default password and gets its object id; an unknown user and the group's
// name are refused with their statuses.
#include <gtest/gtest.h>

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

}  // namespace
