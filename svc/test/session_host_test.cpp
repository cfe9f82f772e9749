// ktwinsvc and ktspeer as two processes on loopback: the handshake, a ping
// and a clean close; the node identity, trace levels and throughput
// commands; and a second agent on a port that is taken.
#include <gtest/gtest.h>

#include "support/host_process.h"

namespace {

// Gives each test two application trees under one temporary root, so the agent and the peer write
// separate trace files while both run against the same machine root. Base SetUp has to come first
// because MakeTree builds below the root it creates.
class SessionHostTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    agent_ = MakeTree("agent", "ktwinsvc");
    peer_ = MakeTree("peer", "ktspeer");
    // Kept as text because it is spliced into arguments and into the expected output; one test
    // converts it back to a number.
    port_ = std::to_string(FreeLoopbackPort());
  }

  std::vector<std::string> AgentArgs() const {
    return {"-configuration.port=" + port_, "-debug.debugOutput=INIT,SESSION,CONNECTION,MSOCKET"};
  }

  std::string agent_;
  std::string peer_;
  std::string port_;
};

TEST_F(SessionHostTest, PeerPingsTheAgentAndClosesCleanly) {
  HostProcess host(agent_, AgentArgs(), Machine());
  ASSERT_GT(host.pid(), 0);
  // The peer starts only after both lines are in the trace file; started sooner, its ping could
  // reach the port before anything listens there.
  ASSERT_TRUE(WaitForTrace("agent", "Msk: Master socket is now running")) << host.output();
  ASSERT_TRUE(WaitForTrace("agent", "Svc: ktwinsvc is running")) << TraceText("agent");

  // Overrides may stand before the tool's own words.
  HostProcess peer(peer_, {"-debug.debugOutput=SESSION", "ping", "127.0.0.1:" + port_}, Machine());
  // WaitForExit reads the pipe to its end before it reaps, so the output checks below see
  // everything the peer wrote. A time-out or death by a signal gives -1, never 0.
  EXPECT_EQ(peer.WaitForExit(), 0) << peer.output();
  EXPECT_NE(peer.output().find("ktspeer: ping reply from 127.0.0.1:" + port_), std::string::npos)
      << peer.output();
  EXPECT_NE(peer.output().find("round trip"), std::string::npos);
  EXPECT_NE(peer.output().find("ktspeer: connection closed"), std::string::npos);
  // The agent ends the session in its own time after the peer has gone, so its trace is polled,
  // and the stop is sent only once the session is seen to end.
  ASSERT_TRUE(WaitForTrace("agent", "Session hup received, terminating session"))
      << TraceText("agent");
  EXPECT_TRUE(WaitForTrace("agent", "Releasing session"));

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
  // Read after the exit, so that lines written during the shutdown, such as the connection
  // manager's stop, are included.
  const std::string trace = TraceText("agent");
  for (const char* line :
       {"Ses: Incoming session request from: 127.0.0.1", "Session established",
        "Remote session mode: Secondary", "Con: Connection manager is now stopped"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  EXPECT_EQ(trace.find("not released"), std::string::npos) << trace;
  EXPECT_EQ(TraceText("peer").find("not released"), std::string::npos) << TraceText("peer");
}

TEST_F(SessionHostTest, PeerReadsTheNodeSetsTraceLevelsAndMeasuresThroughput) {
  HostProcess host(
      agent_,
      {"-configuration.port=" + port_, "-configuration.nodeName=NODE7", "-debug.debugOutput=INIT"},
      Machine());
  ASSERT_TRUE(WaitForTrace("agent", "Svc: ktwinsvc is running")) << host.output();
  const std::string target = "127.0.0.1:" + port_;

  HostProcess node(peer_, {"node", target}, Machine());
  EXPECT_EQ(node.WaitForExit(), 0) << node.output();
  // NODE7 appears only on the agent's command line, so the peer can print it only by asking the
  // agent.
  EXPECT_NE(node.output().find("ktspeer: node name of " + target + ": NODE7"), std::string::npos)
      << node.output();
  // Not registered with a backup server: the id's status and its text.
  EXPECT_NE(node.output().find("object id: none (status 104: The node has no valid catalog"),
            std::string::npos)
      << node.output();

  HostProcess trace(peer_, {"trace", target, "SESSION*"}, Machine());
  EXPECT_EQ(trace.WaitForExit(), 0) << trace.output();
  EXPECT_NE(trace.output().find("SESSION,"), std::string::npos) << trace.output();
  // INIT was the one group the agent started with; its absence shows that the command replaces the
  // levels instead of adding to them.
  EXPECT_EQ(trace.output().find("INIT"), std::string::npos) << trace.output();

  // The agent now traces its sessions.
  HostProcess bench(peer_, {"bench", target}, Machine());
  EXPECT_EQ(bench.WaitForExit(), 0) << bench.output();
  EXPECT_NE(bench.output().find("ktspeer: throughput from " + target + ": "), std::string::npos)
      << bench.output();
  EXPECT_TRUE(WaitForTrace("agent", "Ses: Incoming session request from: 127.0.0.1"))
      << TraceText("agent");

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
}

TEST_F(SessionHostTest, PeerListsItsOwnSessionWithBothIds) {
  HostProcess host(agent_, {"-configuration.port=" + port_, "-debug.debugOutput=INIT,SESSION"},
                   Machine());
  ASSERT_TRUE(WaitForTrace("agent", "Svc: ktwinsvc is running")) << host.output();
  HostProcess peer(peer_, {"sessions", "127.0.0.1:" + port_}, Machine());
  EXPECT_EQ(peer.WaitForExit(), 0) << peer.output();
  const std::string out = peer.output();
  // The count is 1 because the only session open is the one this peer uses to ask.
  const size_t header = out.find("ktspeer: 1 sessions on 127.0.0.1:" + port_);
  ASSERT_NE(header, std::string::npos) << out;
  // The agent's server session of this peer: its host, address, both ids
  // (neither zero) and no repair.
  const size_t line = out.find(" 127.0.0.1:", out.find('\n', header));
  ASSERT_NE(line, std::string::npos) << out;
  // Cut at the end of the line so that the checks below cannot match text of a later line; without
  // a newline the huge count simply takes the rest.
  const std::string record = out.substr(line, out.find('\n', line) - line);
  EXPECT_NE(record.find(" server local {"), std::string::npos) << record;
  EXPECT_NE(record.find(" peer {"), std::string::npos) << record;
  EXPECT_EQ(record.find("{00000000-00000000-00000000-00000000}"), std::string::npos) << record;
  // The match ends inside a number: "in 1" and "in 12" both pass, but a repair count other than 0
  // does not.
  EXPECT_NE(record.find(" repairs 0 in 1"), std::string::npos) << record;
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
}

// A loopback TCP client that sends the given bytes and then nothing.
class StalledClient {
 public:
  // Connected means that connect succeeded and every byte went out: two bytes need a send result
  // of 2, and empty bytes skip the send. MSG_NOSIGNAL turns a connection closed by the other end
  // into an error instead of a SIGPIPE that would kill the test process.
  StalledClient(uint16_t port, const std::string& bytes) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                 (bytes.empty() || send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(bytes.size()));
  }
  ~StalledClient() { close(fd_); }
  // The descriptor has one owner; a copy would close it a second time.
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Peers that connect and stall hold nothing but their own sockets: another
// peer is served, and a stop ends their waits. With an inactivity time-out
// of ten minutes, a listener still waiting on one of them would outlast
// every wait of this test.
TEST_F(SessionHostTest, StalledPeersBlockNeitherOtherPeersNorTheStop) {
  HostProcess host(agent_,
                   {"-configuration.port=" + port_, "-configuration.timeoutInactive=600000",
                    "-debug.debugOutput=INIT,RESOURCE,MSOCKET"},
                   Machine());
  ASSERT_TRUE(host.WaitForText("ktwinsvc: ready on port " + port_)) << host.output();
  const uint16_t port = static_cast<uint16_t>(std::stoi(port_));
  // These clients live until the test returns, so their connections are still open on this side
  // while the agent serves the ping and while it stops.
  StalledClient silent1(port, ""), silent2(port, ""), silent3(port, "");
  StalledClient partial(port, std::string("\x43\x0b", 2));  // half of a connect type
  // This proves only that the kernel completed the connections, not that the agent has accepted
  // them.
  for (const StalledClient* client : {&silent1, &silent2, &silent3, &partial})
    ASSERT_TRUE(client->connected());

  HostProcess peer(peer_, {"ping", "127.0.0.1:" + port_}, Machine());
  EXPECT_EQ(peer.WaitForExit(), 0) << peer.output();
  EXPECT_NE(peer.output().find("ktspeer: ping reply from 127.0.0.1:" + port_), std::string::npos)
      << peer.output();

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  // A stop held up by a stalled client would run into the 30000 ms limit and give -1.
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
  const std::string trace = TraceText("agent");
  EXPECT_NE(trace.find("Msk: Master socket thread was successfully deinitialized"),
            std::string::npos)
      << trace;
  for (const char* left : {"not released", "Unreleased object"})
    EXPECT_EQ(trace.find(left), std::string::npos) << trace;
}

TEST_F(SessionHostTest, PeerWithoutAgentExitsWithFailure) {
  // No agent is started here, and with both retry counts at 0 the peer has no repeats to work
  // through before it fails. Here the overrides follow the tool's words, while the ping test puts
  // them in front.
  HostProcess peer(peer_,
                   {"ping", "127.0.0.1:" + port_, "-configuration.socketConnectRetry=0",
                    "-configuration.sessionConnectRetry=0"},
                   Machine());
  EXPECT_EQ(peer.WaitForExit(), 1) << peer.output();
  EXPECT_NE(peer.output().find("ktspeer: cannot connect to 127.0.0.1:" + port_), std::string::npos)
      << peer.output();
}

TEST_F(SessionHostTest, PeerWithoutArgumentsListsEveryCommand) {
  HostProcess peer(peer_, {}, Machine());
  EXPECT_EQ(peer.WaitForExit(), 2) << peer.output();
  // The name must directly follow "ktspeer ", so "catalog get" cannot stand in for "get", and the
  // trailing space keeps a longer word from matching.
  for (const char* command :
       {"ping|node|bench|sessions", "trace", "get", "catalog login", "catalog ls", "catalog get",
        "catalog put", "catalog hive", "catalog add", "catalog select", "job", "task", "scan",
        "vam", "backup", "restore", "stream"})
    EXPECT_NE(peer.output().find(std::string("ktspeer ") + command + " "), std::string::npos)
        << command << "\n"
        << peer.output();
}

TEST_F(SessionHostTest, ASecondAgentOnTheSamePortFailsItsStartUp) {
  HostProcess first(agent_, AgentArgs(), Machine());
  // The first agent must hold the port before the second starts, or either of them could be the
  // one that fails.
  ASSERT_TRUE(WaitForTrace("agent", "Msk: Master socket is now running")) << first.output();
  const std::string second = MakeTree("second", "ktwinsvc");
  HostProcess other(second, AgentArgs(), Machine());
  EXPECT_EQ(other.WaitForExit(), 1) << other.output();
  const std::string expected = "Failed to host agent serivce on port " + port_ +
                               ", ensure no other applications are using this port";
  // Lines go to standard error until the trace file is open, so the message may be in either
  // place.
  EXPECT_TRUE(other.output().find(expected) != std::string::npos ||
              TraceText("second").find(expected) != std::string::npos)
      << other.output() << TraceText("second");
  EXPECT_NE(other.output().find("ktwinsvc: start-up failed with status 56"), std::string::npos)
      << other.output();
  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  // The first agent still stops with 0, so the failed start of the second did not disturb it.
  EXPECT_EQ(first.WaitForExit(), 0);
}

}  // namespace
