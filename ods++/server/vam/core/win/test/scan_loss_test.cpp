// A peer whose connection is cut while it lists a 2,000-file folder of the
// volume agent in ktwinsvc: cut by a loopback relay at points chosen by the
// listing's progress (the bytes that passed), never by time, and then the
// agent still lists the folder and backs up.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

constexpr uint32_t kFiles = 2000;
// Each run lists the whole folder once; KT_SCAN_LOSS_RUNS asks for more.
int Runs() {
  const char* runs = getenv("KT_SCAN_LOSS_RUNS");
  return runs ? atoi(runs) : 20;
}
constexpr uint64_t kNever = UINT64_MAX;

// Relays ktspeer's connections to the agent and cuts them once the agent
// has sent cutAgent bytes (both sides reset) or the peer has sent cutPeer
// bytes (the agent gets the end of the stream after them, the peer a
// reset), over every connection so far, as a killed peer's connection
// ends. A run records, for each byte count of the agent, the peer's count
// at that moment.
class CuttingRelay {
 public:
  CuttingRelay(uint32_t agentPort, uint64_t cutAgent, uint64_t cutPeer)
      : agentPort_(agentPort), cutAgent_(cutAgent), cutPeer_(cutPeer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    if (pipe(wake_) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~CuttingRelay() {
    if (thread_.joinable()) {
      char byte = 0;
      (void)!write(wake_[1], &byte, 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }

  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  bool cut() const { return cut_; }
  uint64_t agentBytes() const { return agentBytes_; }
  // The peer's byte count when the agent's count passed agentBytes.
  uint64_t PeerBytesAt(uint64_t agentBytes) const {
    for (const auto& [agent, peer] : timeline_)
      if (agent >= agentBytes) return peer;
    return peerBytes_;
  }

 private:
  static sockaddr_in Loopback(uint32_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }
  // A reset rather than an orderly close.
  static void Reset(int fd) {
    linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
  }
  static bool SendAll(int fd, const char* data, size_t size) {
    while (size) {
      const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= size_t(sent);
    }
    return true;
  }

  void Serve() {
    int peer = -1, agent = -1;
    while (!cut_) {
      pollfd fds[3] = {
          {wake_[0], POLLIN, 0}, {peer < 0 ? listener_ : peer, POLLIN, 0}, {agent, POLLIN, 0}};
      if (poll(fds, agent < 0 ? 2 : 3, -1) < 0) break;
      if (fds[0].revents) break;
      if (peer < 0) {
        if (!fds[1].revents) continue;
        peer = accept(listener_, nullptr, nullptr);
        agent = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(agentPort_);
        if (connect(agent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        continue;
      }
      bool open = true;
      if (fds[1].revents) open = Pass(peer, agent, peerBytes_, cutPeer_);
      peerCut_ = cut_;
      if (open && agent >= 0 && fds[2].revents) open = Pass(agent, peer, agentBytes_, cutAgent_);
      timeline_.emplace_back(agentBytes_, peerBytes_);
      if (!open || cut_) {
        // The next connection starts afresh; a cut one is reset on both sides.
        if (cut_) {
          Reset(peer);
          if (peerCut_)
            close(agent);  // the request stays readable before the end
          else
            Reset(agent);
        } else {
          close(peer);
          close(agent);
        }
        peer = agent = -1;
      }
    }
    if (peer >= 0) close(peer);
    if (agent >= 0) close(agent);
  }

  // Moves what from has to to, at most up to the cut; false when from ended.
  bool Pass(int from, int to, uint64_t& count, uint64_t cutAt) {
    char buffer[65536];
    size_t room = sizeof buffer;
    if (cutAt != kNever && cutAt - count < room) room = size_t(cutAt - count);
    const ssize_t got = room ? recv(from, buffer, room, 0) : 0;
    if (got <= 0 && room) return false;
    count += uint64_t(got > 0 ? got : 0);
    if (!SendAll(to, buffer, size_t(got > 0 ? got : 0))) return false;
    if (count == cutAt) cut_ = true;
    return true;
  }

  uint32_t agentPort_;
  uint64_t cutAgent_, cutPeer_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint32_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> cut_{false};
  bool peerCut_ = false;
  uint64_t agentBytes_ = 0, peerBytes_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> timeline_;
};

class ScanLossTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    const fs::path drive = root_ / "machine" / "C";
    fs::create_directories(drive / "big");
    for (uint32_t i = 0; i < kFiles; ++i)
      std::ofstream(drive / "big" / ("file " + std::to_string(i) + ".txt")) << i;
    fs::create_directories(drive / "small");
    std::ofstream(drive / "small" / "one.txt") << "one";
  }

  uint32_t AgentPort() const { return uint32_t(std::stoul(target_.substr(target_.find(':') + 1))); }

  // The peer, like the agent, ends a cut session at once rather than repair it.
  HostProcess ScanBig(const std::string& target) {
    return HostProcess(
        peer_,
        {"scan", target, "/File Systems/C:/big", "-configuration.maxServerSessionRepairWait=0",
         "-configuration.maxClientSessionRepairAttempt=0"},
        Machine());
  }
};

TEST_F(ScanLossTest, CutsAtSpreadPointsOfAListingLeaveTheAgentServing) {
  // Scans wait while the file-system container builds its filters, once,
  // ten seconds after start-up: the cuts begin after that.
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_OBJECT");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  bool built = false;
  for (int wait = 0; wait < 8 && !built; ++wait)
    built = WaitForTrace("app", "Done building fs filters");
  ASSERT_TRUE(built) << TraceText("app");
  HostProcess levels(peer_, {"trace", target_, "INIT,CRITICAL"}, Machine());
  ASSERT_EQ(levels.WaitForExit(), 0) << levels.output();
  const std::string listed = "ktspeer: " + std::to_string(kFiles) + " entries below ";

  // One whole run through the relay gives the points: the agent's bytes of
  // every run, and the peer's bytes once its request for the folder is out
  // (half-way through the agent's bytes lies in the folder's reply).
  uint64_t agentTotal = 0, peerAtRequest = 0;
  {
    CuttingRelay relay(AgentPort(), kNever, kNever);
    HostProcess peer = ScanBig(relay.target());
    ASSERT_EQ(peer.WaitForExit(), 0) << peer.output();
    ASSERT_NE(peer.output().find(listed), std::string::npos) << peer.output();
    agentTotal = relay.agentBytes();
    peerAtRequest = relay.PeerBytesAt(agentTotal / 2);
  }
  ASSERT_GT(peerAtRequest, 0u);

  // Every fifth cut comes right after the request, while the agent reads
  // the folder; the others anywhere in the agent's bytes, most of them in
  // the folder's reply.
  std::mt19937_64 points(0x5CA1AB1E);
  for (int run = 0, runs = Runs(); run < runs; ++run) {
    const bool duringRead = run % 5 == 0;
    const uint64_t cutAgent = duringRead ? kNever : 1 + points() % (agentTotal - 1);
    CuttingRelay relay(AgentPort(), cutAgent, duringRead ? peerAtRequest : kNever);
    HostProcess peer = ScanBig(relay.target());
    peer.WaitForExit();
    // Uncut, the agent did not get that far: it no longer answers.
    ASSERT_TRUE(relay.cut()) << "run " << run << ": " << peer.output() << host.output();
  }

  HostProcess scan = ScanBig(target_);
  EXPECT_EQ(scan.WaitForExit(), 0) << scan.output() << host.output();
  EXPECT_NE(scan.output().find(listed), std::string::npos) << scan.output();
  HostProcess backup(peer_, {"backup", target_, "C:\\small", "--store", (root_ / "store").string()},
                     Machine());
  EXPECT_EQ(backup.WaitForExit(240000), 0) << backup.output() << host.output();
  StopAgent(host);
  for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"})
    EXPECT_EQ(host.output().find(report), std::string::npos) << host.output();
}

}  // namespace
