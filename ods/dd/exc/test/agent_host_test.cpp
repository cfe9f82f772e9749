// ktwinsvc with the storage-group agent detected: it runs where the ESE
// backup client is installed, stays away elsewhere, refuses Exchange 2010
// and later, and the agent answers ktspeer in every case.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "dtb/service/test/support/catalog_agent.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/registry_security.h"

namespace {

class AgentHostTest : public CatalogPeerTest {
 protected:
  // The base class goes first: create_symlink does not make the bin directory, so it has to exist
  // by then. The machine directory is made here because tests put ese.ini into it.
  void SetUp() override {
    CatalogPeerTest::SetUp();
    const fs::path bin = root_ / "app" / "win" / "x86_64";
    for (const char* module : {"ktwinods.so", "ktwinex2.so"})
      fs::create_symlink(fs::path(KT_STAGE_DIR "/win/x86_64") / module, bin / module);
    fs::create_directories(Machine());
  }

  void Ping() {
    HostProcess peer(peer_, {"ping", target_}, Machine());
    EXPECT_EQ(peer.WaitForExit(), 0) << peer.output();
    EXPECT_NE(peer.output().find("ktspeer: ping reply from " + target_), std::string::npos)
        << peer.output();
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. The trace is read
  // after the agent has stopped, so it covers the whole run.
  std::string RunAgent() {
    HostProcess host = StartAgent("INIT,MODULE,EXCHANGE");
    EXPECT_TRUE(AgentRuns()) << host.output();
    Ping();
    StopAgent(host);
    return TraceText("app");
  }
};

TEST_F(AgentHostTest, TheAgentRunsWhereTheClientIsInstalled) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // agent starts.
  std::ofstream(fs::path(Machine()) / "ese.ini") << "[tree]\nroot=EXCH\n";
  const std::string trace = RunAgent();
  EXPECT_NE(trace.find("EX2: Initializing Exchange 2000 Connector"), std::string::npos) << trace;
  EXPECT_NE(trace.find("of driver ex2 has been started"), std::string::npos) << trace;
}

TEST_F(AgentHostTest, WithoutTheClientNoInstanceRuns) {
  const std::string trace = RunAgent();
  // RunAgent has already shown that the agent runs and answers; only the driver's traces must be
  // absent.
  EXPECT_EQ(trace.find("EX2: "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("of driver ex2 has been started"), std::string::npos) << trace;
}

TEST_F(AgentHostTest, Exchange2010RegistersNoClass) {
  // The client is present here as well, so a driver that stays away does so because of the
  // registry key.
  std::ofstream(fs::path(Machine()) / "ese.ini") << "[tree]\nroot=EXCH\n";
  {
    // The key goes into the agent machine's registry store.
    const char* previous = getenv("KT_MACHINE");
    // Copied because setenv may invalidate the pointer from getenv; afterwards previous only tells
    // whether the variable was set.
    const std::string saved = previous ? previous : "";
    setenv("KT_MACHINE", Machine().c_str(), 1);
    // Makes this process take up the changed KT_MACHINE before it touches the registry; the reload
    // after the restore undoes that.
    platform::ReloadMachine();
    HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                                       u"SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup", 0,
                                       platform::KEY_ALL_ACCESS, &key, nullptr),
              0u);
    platform::RegCloseKey(key);
    // The agent is a separate process, so the key has to be written out before it starts.
    ASSERT_EQ(platform::FlushRegistry(), 0u);
    if (previous)
      setenv("KT_MACHINE", saved.c_str(), 1);
    else
      unsetenv("KT_MACHINE");
    platform::ReloadMachine();
  }
  const std::string trace = RunAgent();
  EXPECT_NE(trace.find("EX2: Exchange Server 2010 and above are not supported by this Agent, "
                       "driver unloaded"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("EX2: Initializing Exchange 2000 Connector"), std::string::npos) << trace;
}

}  // namespace
