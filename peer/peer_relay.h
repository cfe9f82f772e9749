// A TCP relay between session peers that can cut every connection at a
// chosen byte, so that session repair is exercised end to end: the agent
// on one side, a client on the other, each pair forwarded both ways
// through 64 KiB buffers. New connections are accepted all along (a
// repair reconnects). Plain POSIX sockets; no library start-up needed.
//
// Threads: one relay thread; the setters and counters may be used from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace peer {

class Relay {
 public:
  // Changes bytes carried from the target before they are forwarded: the
  // chunk, its length and the pair's count of bytes from the target before
  // it (0 for the first byte of each new pair).
  using Filter = std::function<void(uint8_t* data, size_t length, uint64_t pairOffset)>;
  // Called on the relay thread at each cut: its number (from 1) and the
  // bytes carried from the target so far.
  using CutReport = std::function<void(uint32_t cut, uint64_t bytes)>;

  Relay() = default;
  ~Relay() { Stop(); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Listens on 127.0.0.1 at listenPort (0: a free port; any address when
  // anyAddress) and forwards to host:port. False with *error set when the
  // listener or the target address cannot be had.
  bool Start(uint16_t listenPort, const std::string& host, uint16_t port, std::string* error,
             bool anyAddress = false);
  // Closes every pair and the listener and ends the thread.
  void Stop();
  uint16_t Port() const { return port_; }

  // After every n bytes from the target (0: never) every pair is closed,
  // exactly at that byte: what came before it reaches the client first.
  void SetCutEvery(uint64_t n) { cutEvery_ = n; }
  // One cut when the bytes from the target (or from the client) reach the
  // total; 0 clears it.
  void CutFromTargetAt(uint64_t total) { cutTargetAt_ = total; }
  void CutFromClientAt(uint64_t total) { cutClientAt_ = total; }
  // While false, connections are closed as soon as they are accepted.
  void SetAccepting(bool accepting) { accepting_ = accepting; }
  void SetTargetFilter(Filter filter);
  void SetCutReport(CutReport report);

  uint64_t FromTarget() const { return fromTarget_; }
  uint64_t FromClient() const { return fromClient_; }
  uint32_t Cuts() const { return cuts_; }
  uint32_t Accepted() const { return accepted_; }

 private:
  struct Pair;
  void Run();
  // The most that may be read now from one side before its next cut.
  size_t Allowance(bool fromTarget, size_t room) const;
  void NoteCut(bool fromTarget);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string host_;
  uint16_t targetPort_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> cutEvery_{0};
  std::atomic<uint64_t> cutTargetAt_{0};
  std::atomic<uint64_t> cutClientAt_{0};
  std::atomic<bool> accepting_{true};
  std::atomic<uint64_t> fromTarget_{0};
  std::atomic<uint64_t> fromClient_{0};
  std::atomic<uint32_t> cuts_{0};
  std::atomic<uint32_t> accepted_{0};
  uint64_t nextEvery_ = 0;
  std::mutex hookLock_;
  Filter filter_;
  CutReport report_;
};

// ktspeer relay [--cut-every N] LISTENPORT HOST:PORT. N takes the
// suffixes KiB, MiB and GiB. Prints "cut K after B bytes" at each cut and,
// on SIGTERM or SIGINT, the bytes carried each way; exit code 0, or 2 for
// bad arguments, 1 when the relay cannot start.
int PeerRelayCommand(int argc, char** argv);

}  // namespace peer
