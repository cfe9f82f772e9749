/*
 * Relays TCP connections to one target and can cut them all at chosen byte counts. Start opens the
 * listener and a thread for Run, whose poll loop pairs each accepted client with a target
 * connection and moves bytes through one buffer per direction. Allowance limits each read so that
 * a total lands exactly on a cut point; Run then stops reading, flushes what is pending and drops
 * all pairs. Other threads reach the loop through atomics, hooks under hookLock_ and the wake
 * pipe. The command runs a relay until a stop signal.
 */
#include "peer/peer_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace peer {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
// A cut waits this long for what came before it to reach the other side.
constexpr int kFlushLimitMs = 5000;

// One direction's bytes read and not yet written.
struct Buffer {
  std::vector<uint8_t> data = std::vector<uint8_t>(kBufferSize);
  size_t start = 0;
  size_t end = 0;
  size_t Pending() const { return end - start; }
  // Only the space behind end counts, and the part before start is won back once the buffer is
  // empty. With start 10 and end 65536 there is no room, though 10 bytes have already gone out.
  size_t Room() const { return start == end ? kBufferSize : kBufferSize - end; }
  uint8_t* Tail() {
    if (start == end) start = end = 0;
    return data.data() + end;
  }
};

// Also makes the socket non-blocking, which Run needs so that one slow side cannot hold up the
// other pairs.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool Resolve(const std::string& host, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  // A numeric address needs no lookup; for a name the first IPv4 address found is taken.
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  out->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// Writes what the buffer holds; false on an error of the socket.
bool Flush(int fd, Buffer* b) {
  while (b->Pending()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    ssize_t n = send(fd, b->data.data() + b->start, b->Pending(), MSG_NOSIGNAL);
    if (n > 0) {
      b->start += static_cast<size_t>(n);
      continue;
    }
    // A full socket is no failure: the rest stays pending, and Run asks for POLLOUT until it is
    // gone.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

}  // namespace

// Owns both sockets: removing a pair from Run's list closes them.
struct Relay::Pair {
  int client = -1;
  int target = -1;
  Buffer toTarget;
  Buffer toClient;
  bool clientEnded = false;
  bool targetEnded = false;
  bool failed = false;
  uint64_t pairFromTarget = 0;
  ~Pair() {
    if (client >= 0) close(client);
    if (target >= 0) close(target);
  }
  // Done once a side ended and what it sent went out, or on an error.
  bool Done() const {
    return failed || (clientEnded && toTarget.Pending() == 0) ||
           (targetEnded && toClient.Pending() == 0);
  }
};

// Resolving first makes an unknown host fail before anything is opened. Port 0 lets the system
// choose, and getsockname then supplies the real number for port_. Stop must come before another
// Start, since assigning over a running thread_ would end the process.
bool Relay::Start(uint16_t listenPort, const std::string& host, uint16_t port, std::string* error,
                  bool anyAddress) {
  sockaddr_in target;
  if (!Resolve(host, port, &target)) {
    *error = "cannot resolve " + host;
    return false;
  }
  host_ = host;
  targetPort_ = port;
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(listenPort);
  a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0 || pipe(wake_) != 0) {
    *error = std::string("cannot listen: ") + strerror(errno);
    close(listener_);
    listener_ = -1;
    return false;
  }
  fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
  port_ = ntohs(a.sin_port);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Does nothing when no thread was started or it was already joined. The byte in the pipe wakes a
// poll that may have no time limit, and the join comes before the closes so that Run no longer
// uses the descriptors.
void Relay::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const char byte = 0;
  if (write(wake_[1], &byte, 1) < 0) {
    // The loop also sees stop_ at its next wake-up.
  }
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
  listener_ = wake_[0] = wake_[1] = -1;
}

// Hooks run on the relay thread with hookLock_ held, so a hook must not call either setter: it
// would lock the same mutex twice.
void Relay::SetTargetFilter(Filter filter) {
  std::lock_guard<std::mutex> guard(hookLock_);
  filter_ = std::move(filter);
}

void Relay::SetCutReport(CutReport report) {
  std::lock_guard<std::mutex> guard(hookLock_);
  report_ = std::move(report);
}

// Returns how many bytes may be read before the next cut point, at most room. With a cut every
// 1000 bytes and 2400 carried, 600 are left. A fixed point at or below the carried total has no
// effect, and the repeating cut counts only bytes from the target.
size_t Relay::Allowance(bool fromTarget, size_t room) const {
  const uint64_t carried = fromTarget ? fromTarget_.load() : fromClient_.load();
  size_t allowed = room;
  const uint64_t at = fromTarget ? cutTargetAt_.load() : cutClientAt_.load();
  if (at > carried) allowed = static_cast<size_t>(std::min<uint64_t>(allowed, at - carried));
  const uint64_t every = cutEvery_.load();
  if (fromTarget && every)
    allowed = static_cast<size_t>(std::min<uint64_t>(allowed, every - carried % every));
  return allowed;
}

// The report gets the bytes carried from the target, even when the client's count caused the cut.
void Relay::NoteCut(bool) {
  const uint32_t cut = ++cuts_;
  std::lock_guard<std::mutex> guard(hookLock_);
  if (report_) report_(cut, fromTarget_.load());
}

void Relay::Run() {
  sockaddr_in target;
  Resolve(host_, targetPort_, &target);
  std::vector<std::unique_ptr<Pair>> pairs;
  bool cutting = false;
  std::chrono::steady_clock::time_point cutSince;
  while (!stop_) {
    std::vector<pollfd> fds;
    // Slot 0 is the wake pipe, slot 1 the listener, and pair i has slots 2 + 2i (client) and 3 +
    // 2i (target). The list of pairs must therefore keep its order until the events have been
    // handled.
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listener_, static_cast<short>(cutting ? 0 : POLLIN), 0});
    for (auto& p : pairs) {
      short c = 0, t = 0;
      if (!cutting && !p->clientEnded && p->toTarget.Room() && Allowance(false, 1)) c |= POLLIN;
      if (!cutting && !p->targetEnded && p->toClient.Room() && Allowance(true, 1)) t |= POLLIN;
      if (p->toClient.Pending()) c |= POLLOUT;
      if (p->toTarget.Pending()) t |= POLLOUT;
      fds.push_back({p->client, c, 0});
      fds.push_back({p->target, t, 0});
    }
    // Idle, the loop waits without limit; during a cut it wakes every 10 ms so that the flush
    // limit is noticed even without socket events.
    if (poll(fds.data(), fds.size(), cutting ? 10 : -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    for (size_t i = 0; i < pairs.size(); ++i) {
      Pair* p = pairs[i].get();
      const short c = fds[2 + 2 * i].revents, t = fds[3 + 2 * i].revents;
      if ((c & POLLOUT) && !Flush(p->client, &p->toClient)) p->failed = true;
      if ((t & POLLOUT) && !Flush(p->target, &p->toTarget)) p->failed = true;
      if (!cutting && (c & (POLLIN | POLLHUP | POLLERR)) && !p->clientEnded) {
        // Room is asked before Tail resets an emptied buffer; both treat start equal to end as
        // empty, so the size fits the pointer.
        const size_t want = Allowance(false, p->toTarget.Room());
        ssize_t n = recv(p->client, p->toTarget.Tail(), want, 0);
        if (n > 0) {
          p->toTarget.end += static_cast<size_t>(n);
          const uint64_t total = fromClient_ += static_cast<uint64_t>(n);
          // Allowance stopped the read at the cut point, so equality is enough. Clearing the point
          // makes this cut happen once, and the cutting flag keeps later pairs in this round from
          // reading past it.
          if (total == cutClientAt_.load()) {
            cutClientAt_ = 0;
            cutting = true;
          }
          Flush(p->target, &p->toTarget);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          p->clientEnded = true;
        }
      }
      if (!cutting && (t & (POLLIN | POLLHUP | POLLERR)) && !p->targetEnded) {
        const size_t want = Allowance(true, p->toClient.Room());
        uint8_t* tail = p->toClient.Tail();
        ssize_t n = recv(p->target, tail, want, 0);
        if (n > 0) {
          {
            std::lock_guard<std::mutex> guard(hookLock_);
            // The filter gets the bytes before they are forwarded, with the offset of the first
            // one in this connection's stream from the target.
            if (filter_) filter_(tail, static_cast<size_t>(n), p->pairFromTarget);
          }
          p->pairFromTarget += static_cast<uint64_t>(n);
          p->toClient.end += static_cast<size_t>(n);
          const uint64_t total = fromTarget_ += static_cast<uint64_t>(n);
          const uint64_t every = cutEvery_.load();
          if (total == cutTargetAt_.load()) {
            cutTargetAt_ = 0;
            cutting = true;
          }
          if (every && total % every == 0) cutting = true;
          Flush(p->client, &p->toClient);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          p->targetEnded = true;
        }
      }
      // The default time point means that no cut is being timed, so the clock starts once per cut
      // and is reset when the cut is done.
      if (cutting && cutSince == std::chrono::steady_clock::time_point())
        cutSince = std::chrono::steady_clock::now();
    }
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [](const std::unique_ptr<Pair>& p) { return p->Done(); }),
                pairs.end());
    if (cutting) {
      bool flushed = true;
      for (auto& p : pairs)
        flushed = flushed && p->toClient.Pending() == 0 && p->toTarget.Pending() == 0;
      const bool late =
          std::chrono::steady_clock::now() - cutSince > std::chrono::milliseconds(kFlushLimitMs);
      // Normally the cut waits until every byte read has been handed to a socket; after 5 seconds
      // it goes ahead with what is left unsent.
      if (flushed || late) {
        pairs.clear();
        NoteCut(true);
        cutting = false;
        cutSince = std::chrono::steady_clock::time_point();
      }
      continue;
    }
    if (fds[1].revents & POLLIN) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // A refused client is accepted and closed at once, so it sees a connection that ends rather
      // than one left waiting.
      if (!accepting_) {
        close(fd);
        continue;
      }
      auto p = std::make_unique<Pair>();
      p->client = fd;
      p->target = socket(AF_INET, SOCK_STREAM, 0);
      // The socket is still blocking here, so the result is final. On failure the pair goes out of
      // scope and closes both sockets.
      if (connect(p->target, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) continue;
      NoDelay(p->client);
      NoDelay(p->target);
      ++accepted_;
      pairs.push_back(std::move(p));
    }
  }
}

namespace {

// "8MiB", "64KiB", "1GiB" or plain bytes; false for anything else.
bool ParseSize(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (errno || end == text) return false;
  uint64_t scale = 1;
  if (strcmp(end, "KiB") == 0)
    scale = 1ull << 10;
  else if (strcmp(end, "MiB") == 0)
    scale = 1ull << 20;
  else if (strcmp(end, "GiB") == 0)
    scale = 1ull << 30;
  else if (*end)
    return false;
  *out = value * scale;
  return true;
}

int RelayUsage() {
  fprintf(stderr, "usage: ktspeer relay [--cut-every N] LISTENPORT HOST:PORT\n");
  return 2;
}

}  // namespace

int PeerRelayCommand(int argc, char** argv) {
  uint64_t every = 0;
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--cut-every") == 0) {
      if (i + 1 >= argc || !ParseSize(argv[++i], &every)) return RelayUsage();
    } else {
      words.push_back(argv[i]);
    }
  }
  if (words.size() != 2) return RelayUsage();
  char* end = nullptr;
  const unsigned long listen = strtoul(words[0], &end, 10);
  // The last colon separates host and port: "localhost:1500" gives "localhost" and 1500.
  const char* colon = strrchr(words[1], ':');
  if (*end || listen > 65535 || colon == nullptr) return RelayUsage();
  const unsigned long port = strtoul(colon + 1, &end, 10);
  if (*end || port == 0 || port > 65535) return RelayUsage();
  const std::string host(words[1], colon);

  // The signals are taken by this thread alone, the relay thread's too.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Must precede Start, because a new thread inherits the mask; sigwait below then receives the
  // signal instead of its default action ending the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Relay relay;
  relay.SetCutEvery(every);
  relay.SetCutReport([](uint32_t cut, uint64_t bytes) {
    printf("cut %u after %llu bytes\n", cut, static_cast<unsigned long long>(bytes));
    fflush(stdout);
  });
  std::string error;
  if (!relay.Start(static_cast<uint16_t>(listen), host, static_cast<uint16_t>(port), &error)) {
    fprintf(stderr, "ktspeer relay: %s\n", error.c_str());
    return 1;
  }
  printf("relay listening on %u for %s\n", relay.Port(), words[1]);
  fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  // Joins the relay thread first, so the totals printed next no longer change.
  relay.Stop();
  printf("relay carried %llu bytes from the target and %llu bytes to it\n",
         static_cast<unsigned long long>(relay.FromTarget()),
         static_cast<unsigned long long>(relay.FromClient()));
  fflush(stdout);
  return 0;
}

}  // namespace peer
