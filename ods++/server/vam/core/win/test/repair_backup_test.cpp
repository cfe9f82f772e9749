// "ktspeer backup" through "ktspeer relay", which cuts every connection
// after each 8 MiB from the agent: the session is repaired each time and
// the backup completes, re-sending at most one piece per cut; the store
// restores to an identical tree. A killed peer leaves its session waiting
// for a repair, which a shutdown of the agent ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

constexpr int kBackupMs = 280000;
constexpr uint64_t kCut = 8ull << 20;
// One 1 MiB piece in its packet, with room for its header and framing.
constexpr uint64_t kPieceBytes = 1052672;

class RepairBackupTest : public SecondAgentTest {
 protected:
  void SetUp() override {
    SecondAgentTest::SetUp();
    fs::create_directories(root_ / "second-machine" / "C");
    std::ofstream(root_ / "second-machine" / "machine.ini") << "[drives]\nC=C\n";
  }

  // Four 24 MiB files of random bytes and 200 small ones, in both machines.
  void MakeTree() {
    std::mt19937_64 random(97);
    for (const fs::path& drive : {root_ / "machine" / "C", root_ / "second-machine" / "C"})
      fs::create_directories(drive / "data" / "small");
    std::vector<char> big(24u << 20);
    for (int i = 0; i < 4; ++i) {
      for (size_t j = 0; j < big.size(); j += 8) {
        const uint64_t word = random();
        std::memcpy(&big[j], &word, 8);
      }
      for (const fs::path& drive : {root_ / "machine" / "C", root_ / "second-machine" / "C"})
        std::ofstream(drive / "data" / ("big" + std::to_string(i)), std::ios::binary)
            .write(big.data(), static_cast<std::streamsize>(big.size()));
    }
    for (int i = 0; i < 200; ++i) {
      const std::string text(100 + i * 37, static_cast<char>('a' + i % 26));
      for (const fs::path& drive : {root_ / "machine" / "C", root_ / "second-machine" / "C"})
        std::ofstream(drive / "data" / "small" / ("f" + std::to_string(i))) << text;
    }
  }

  static std::vector<std::string> AgentArgs(const std::string& target, const std::string& levels) {
    return {"-configuration.port=" + target.substr(target.find(':') + 1),
            "-configuration.SO_SNDBUF=65536", "-configuration.SO_RCVBUF=65536",
            "-debug.debugOutput=" + levels};
  }

  struct Relayed {
    int code;
    std::string backup;
    std::string relay;
  };
  // One backup of C:\data through a relay to target with the cut size.
  Relayed BackUpThroughRelay(const std::string& target, const std::string& every,
                             const std::string& store, const std::string& machine) {
    const std::string port = std::to_string(FreeLoopbackPort());
    HostProcess relay(peer_, {"relay", "--cut-every", every, port, target}, machine);
    EXPECT_TRUE(relay.WaitForText("relay listening")) << relay.output();
    HostProcess peer(peer_,
                     {"backup", "127.0.0.1:" + port, "C:\\data", "--store", store,
                      "-configuration.SO_SNDBUF=65536", "-configuration.SO_RCVBUF=65536"},
                     machine);
    const int code = peer.WaitForExit(kBackupMs);
    kill(relay.pid(), SIGTERM);
    EXPECT_EQ(relay.WaitForExit(), 0) << relay.output();
    return {code, peer.output(), relay.output()};
  }

  // A backup of C:\data whose peer is killed once its job runs.
  void KillABackup() {
    HostProcess peer(peer_, {"backup", target_, "C:\\data", "--store", (root_ / "store").string()},
                     Machine());
    ASSERT_TRUE(peer.WaitForText("backup job selects")) << peer.output();
    kill(peer.pid(), SIGKILL);
    peer.WaitForExit();
  }

  static long long Figure(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::stoll(match[1].str()) : -1;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(RepairBackupTest, ABackupCutEvery8MiBIsRepairedAndRestoresTheSameTree) {
  MakeTree();
  HostProcess host(agent_, AgentArgs(target_, "INIT,CRITICAL,SESSION"), Machine());
  ASSERT_TRUE(AgentRuns()) << TraceText("app");
  const Relayed cut = BackUpThroughRelay(target_, "8MiB", (root_ / "store").string(), Machine());
  ASSERT_EQ(cut.code, 0) << cut.backup << cut.relay;
  const long long cuts = static_cast<long long>(Count(cut.relay, "cut "));
  const long long repairs = Figure(cut.backup, "the session was repaired ([0-9]+) times");
  EXPECT_GE(repairs, cuts - 1) << cut.backup << cut.relay;
  EXPECT_GE(repairs, 11) << cut.backup << cut.relay;
  const long long cutBytes = Figure(cut.relay, "carried ([0-9]+) bytes from the target");

  HostProcess restore(
      peer_,
      {"restore", target_, "C:\\data", "--to", "C:\\back", "--store", (root_ / "store").string()},
      Machine());
  ASSERT_EQ(restore.WaitForExit(kBackupMs), 0) << restore.output();
  const std::string diff = "diff -r '" + (root_ / "machine" / "C" / "data").string() + "' '" +
                           (root_ / "machine" / "C" / "back").string() + "'";
  EXPECT_EQ(system(diff.c_str()), 0) << diff;
  StopAgent(host);
  // The agent's trace is whole once it stopped.
  EXPECT_EQ(static_cast<long long>(
                Count(TraceText("app"), "Server session recovered after socket error")),
            repairs);

  // The same tree on a fresh machine, uncut: the cut run re-sent at most
  // one piece per cut.
  HostProcess second(second_, AgentArgs(secondTarget_, "INIT,CRITICAL"), SecondMachine());
  ASSERT_TRUE(WaitForTrace("second", "Svc: ktwinsvc is running")) << TraceText("second");
  const Relayed whole =
      BackUpThroughRelay(secondTarget_, "0", (root_ / "store2").string(), SecondMachine());
  ASSERT_EQ(whole.code, 0) << whole.backup;
  EXPECT_EQ(Count(whole.relay, "cut "), 0u);
  const long long wholeBytes = Figure(whole.relay, "carried ([0-9]+) bytes from the target");
  EXPECT_LE(cutBytes - wholeBytes, cuts * static_cast<long long>(kPieceBytes))
      << cutBytes << " against " << wholeBytes;
  EXPECT_GE(cutBytes, cuts * static_cast<long long>(kCut));
  printf("%lld cuts, %lld repairs; %lld bytes from the agent, %lld uncut\n", cuts, repairs,
         cutBytes, wholeBytes);
  StopSecond(second);
}

// A killed peer: the agent's session waits for its repair; a shutdown of
// the agent ends that wait and exits cleanly.
TEST_F(RepairBackupTest, AKilledPeersSessionWaitsUntilTheAgentStops) {
  MakeTree();
  HostProcess host(agent_, AgentArgs(target_, "INIT,CRITICAL,SESSION"), Machine());
  ASSERT_TRUE(AgentRuns()) << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(KillABackup());
  EXPECT_TRUE(WaitForTrace("app", "now waiting for session to be repaired by client"))
      << TraceText("app");
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
  EXPECT_NE(TraceText("app").find("receive thread not waiting any longer"), std::string::npos);
}

// With both limits 0 the killed peer's session goes at once, and the next
// backup of the folder succeeds.
TEST_F(RepairBackupTest, WithoutRepairAKilledPeersSessionGoesAtOnce) {
  MakeTree();
  std::vector<std::string> args = AgentArgs(target_, "INIT,CRITICAL,SESSION");
  args.push_back("-configuration.maxServerSessionRepairWait=0");
  args.push_back("-configuration.maxClientSessionRepairAttempt=0");
  HostProcess host(agent_, args, Machine());
  ASSERT_TRUE(AgentRuns()) << TraceText("app");
  ASSERT_NO_FATAL_FAILURE(KillABackup());
  EXPECT_TRUE(WaitForTrace("app", "Server session repair time has expired")) << TraceText("app");
  HostProcess again(peer_, {"backup", target_, "C:\\data", "--store", (root_ / "store").string()},
                    Machine());
  EXPECT_EQ(again.WaitForExit(kBackupMs), 0) << again.output();
  StopAgent(host);
}

}  // namespace
