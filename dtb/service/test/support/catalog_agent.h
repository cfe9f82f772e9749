// Agent trees with the catalog module beside ktwinsvc and the detection
// settings the agent reads, for tests that run the agent as a process, and
// a fixture that drives such an agent's catalog with ktspeer runs.
#pragma once

#include <signal.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sup/test/support/free_port.h"
#include "svc/test/support/host_process.h"

class CatalogAgentTest : public StagedTreeTest {
 protected:
  // The agent's program in the new tree.
  std::string MakeCatalogAgentTree(const std::string& tree) {
    std::string program = MakeTree(tree, "ktwinsvc");
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindtb.so",
                       root_ / tree / "win" / "x86_64" / "ktwindtb.so");
    fs::create_directories(root_ / tree / "config");
    fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", root_ / tree / "config" / "ktdetect.ini");
    return program;
  }
  // The staged volume agent modules beside the tree's programs.
  void LinkVolumeAgentModules(const std::string& tree) {
    const fs::path bin = root_ / tree / "win" / "x86_64";
    for (const char* module :
         {"ktwinods.so", "ktwindrm.so", "ktwinmgd.so", "ktwinv60.so", "ktwinv52.so", "ktwinv51.so"})
      fs::create_symlink(fs::path(KT_STAGE_DIR "/win/x86_64") / module, bin / module);
  }
};

// An agent tree "app" on a free loopback port and a ktspeer tree "peer".
class CatalogPeerTest : public CatalogAgentTest {
 protected:
  void SetUp() override {
    CatalogAgentTest::SetUp();
    agent_ = MakeCatalogAgentTree("app");
    peer_ = MakeTree("peer", "ktspeer");
    target_ = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  }

  // Starts the agent with the trace levels. A session whose socket is lost
  // ends at once, as the tests of killed and cut peers expect; a test of
  // repair starts the agent itself.
  HostProcess StartAgent(const std::string& levels = "INIT") {
    const std::string port = target_.substr(target_.find(':') + 1);
    traceBefore_ = TraceText("app");
    return HostProcess(agent_,
                       {"-configuration.port=" + port, "-debug.debugOutput=" + levels,
                        "-configuration.maxServerSessionRepairWait=0",
                        "-configuration.maxClientSessionRepairAttempt=0"},
                       Machine());
  }
  // The agent started last is serving: its own start-up line, not one an
  // earlier agent left in the trace file before the new one rewrote it.
  bool AgentRuns() const {
    const std::string line = "Svc: ktwinsvc is running";
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      const std::string text = TraceText("app");
      const size_t from =
          text.compare(0, traceBefore_.size(), traceBefore_) == 0 ? traceBefore_.size() : 0;
      if (text.find(line, from) != std::string::npos) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }

  // Stops the agent and checks that it released everything.
  void StopAgent(HostProcess& host) {
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.WaitForExit(), 0) << host.output();
    EXPECT_EQ(TraceText("app").find("not released"), std::string::npos) << TraceText("app");
  }

  struct Run {
    int code;
    std::string output;
  };
  // One ktspeer run of the words, waited for up to waitMs.
  Run Ktspeer(const std::vector<std::string>& words, int waitMs = kWaitMs) {
    HostProcess peer(peer_, words, Machine());
    const int code = peer.WaitForExit(waitMs);
    return {code, peer.output()};
  }
  // One "ktspeer catalog ..." run.
  Run Peer(std::vector<std::string> args) {
    args.insert(args.begin(), "catalog");
    HostProcess peer(peer_, args, Machine());
    const int code = peer.WaitForExit();
    return {code, peer.output()};
  }

  // "catalog add" of each path with its class.
  void Adds(std::initializer_list<std::pair<std::string, const char*>> objects) {
    for (const auto& object : objects) {
      Run run = Peer({"add", target_, object.first, object.second});
      ASSERT_EQ(run.code, 0) << object.first << ": " << run.output;
    }
  }
  // A run that failed with the status.
  static void ExpectStatus(const Run& run, const std::string& status) {
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("status " + status + " "), std::string::npos) << run.output;
  }

  std::string agent_, peer_, target_;
  std::string traceBefore_;  // the trace file's text when the last agent started
};

// CatalogPeerTest with the volume agent modules and a second agent tree,
// "second", on its own free port over the machine root "second-machine",
// the place restores of the first agent's backups go to.
class SecondAgentTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    second_ = MakeCatalogAgentTree("second");
    for (const char* tree : {"app", "second"}) LinkVolumeAgentModules(tree);
    secondTarget_ = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  }

  std::string SecondMachine() const { return (root_ / "second-machine").string(); }
  HostProcess StartSecond(const std::string& levels) {
    // The last run's trace would answer the wait for this one's start.
    fs::remove(root_ / "second" / "log" / "kttrace.txt");
    const std::string port = secondTarget_.substr(secondTarget_.find(':') + 1);
    return HostProcess(second_, {"-configuration.port=" + port, "-debug.debugOutput=" + levels},
                       SecondMachine());
  }
  void StopSecond(HostProcess& host) {
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.WaitForExit(), 0) << host.output();
    EXPECT_EQ(TraceText("second").find("not released"), std::string::npos) << TraceText("second");
  }

  std::string second_, secondTarget_;
};
