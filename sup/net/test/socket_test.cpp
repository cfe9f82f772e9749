// The socket layer over loopback: the records it makes, the send and
// receive loops with their time-outs and peek, accept, connect with its
// retries, and the local address list.
#include "sup/net/socket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/net/socket_startup.h"
#include "support/socket_runtime.h"
#include "support/trace_capture.h"

namespace {

// Watches the host network: peeks that saw less than asked for, options
// set, and a replaceable adapter list.
class WatchNet : public platform::NetworkWrapper {
 public:
  // SetNet hands back the network that was in place, and the destructor restores it, so nested
  // watchers must end in the reverse order of their making.
  WatchNet() : NetworkWrapper(platform::PosixNetwork()) { previous_ = platform::SetNet(this); }
  ~WatchNet() override { platform::SetNet(previous_); }

  // The real call runs first and outside the lock. A peek counts only when it succeeded with fewer
  // bytes than asked for, for example 20 of 48; the lock is needed because the receive may run on
  // another thread than the waiting test.
  uint32_t Receive(platform::NetSocket socket, void* buffer, uint32_t length, uint32_t flags,
                   uint32_t* done) override {
    uint32_t error = target()->Receive(socket, buffer, length, flags, done);
    if ((flags & platform::NET_PEEK) && error == 0 && *done < length) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++shortPeeks_;
      cv_.notify_all();
    }
    return error;
  }
  // The request is recorded before it is forwarded, so it counts even if the network refuses it.
  uint32_t SetOption(platform::NetSocket socket, platform::NetOption option,
                     uint32_t value) override {
    options.push_back({option, value});
    return target()->SetOption(socket, option, value);
  }
  uint32_t ListAdapters(std::vector<platform::HostAdapter>* out) override {
    if (!fakeAdapters) return target()->ListAdapters(out);
    *out = adapters;
    return 0;
  }
  // The count is never reset, so a short peek that happened before this call satisfies the wait at
  // once. The result is false if none is seen within ten seconds.
  bool WaitForShortPeek() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shortPeeks_ > 0; });
  }

  std::vector<std::pair<platform::NetOption, uint32_t>> options;
  bool fakeAdapters = false;
  std::vector<platform::HostAdapter> adapters;

 private:
  platform::Network* previous_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int shortPeeks_ = 0;
};

// A listening socket of the socket layer on a free loopback port, and a
// client connected to it with the server side accepted.
struct Pair {
  _tagSYSSOCKET listener{};
  _tagSYSSOCKET client{};
  _tagSYSSOCKET server{};
  _tagSYSADR peer{};
  uint32_t port = 0;

  // Port 0 lets the system pick a free port, which is read back from the bound listener and put
  // into the client's address text. Connecting before accepting works on one thread because the
  // system completes the connection into the listen queue.
  Pair() {
    EXPECT_EQ(SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &listener), SVC_OK);
    EXPECT_EQ(SvcBindSocket(&listener, "127.0.0.1", 0), SVC_OK);
    EXPECT_EQ(SvcListen(&listener, 5), SVC_OK);
    _tagSYSADR local;
    SvcGetSocketAddress(&listener, &local);
    port = local.port;
    EXPECT_EQ(SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &client), SVC_OK);
    EXPECT_EQ(SvcConnectToAddress(&client, ("127.0.0.1:" + std::to_string(port)).c_str()), SVC_OK);
    EXPECT_EQ(SvcAccept(&listener, &server, &peer), SVC_OK);
  }
  // A test may already have released a record, as some do with the client; a second release
  // returns SVC_OK and changes nothing that matters here.
  ~Pair() {
    SvcReleaseSocket(&client);
    SvcReleaseSocket(&server);
    SvcReleaseSocket(&listener);
  }
};

// Restores the socket settings of the global record that a test changes.
class Settings {
 public:
  Settings() {
    const _tagSYSGLB* glb = SvcGetGlobalDataEx();
    // The position in this list is the index the destructor uses, so a setting added or moved here
    // must be added or moved there in the same way.
    saved_ = {glb->connectTimeout,       glb->inactivityTimeout, glb->socketSendBufferSize,
              glb->socketRecvBufferSize, glb->socketSendCap,     glb->socketConnectRetry};
  }
  ~Settings() {
    _tagSYSGLB* glb = SvcGetGlobalDataEx();
    glb->connectTimeout = saved_[0];
    glb->inactivityTimeout = saved_[1];
    glb->socketSendBufferSize = saved_[2];
    glb->socketRecvBufferSize = saved_[3];
    glb->socketSendCap = saved_[4];
    glb->socketConnectRetry = saved_[5];
  }

 private:
  std::vector<uint32_t> saved_;
};

TEST(Socket, NewSocketsAreNonBlockingWithTheConfiguredPolicy) {
  Settings settings;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The values are set before the allocation because a new record copies them; 1234 becomes both
  // the send and the receive time-out.
  glb->inactivityTimeout = 1234;
  glb->socketSendCap = 4096;
  _tagSYSSOCKET s;
  ASSERT_EQ(SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &s), SVC_OK);
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.nonBlocking, 1u);
  EXPECT_EQ(s.option, 0u);
  EXPECT_EQ(s.sendTimeout, 1234u);
  EXPECT_EQ(s.recvTimeout, 1234u);
  EXPECT_EQ(s.sendCap, 4096u);
  EXPECT_EQ(SvcReleaseSocket(&s), SVC_OK);
  EXPECT_EQ(s.open, 0u);
  EXPECT_EQ(SvcReleaseSocket(&s), SVC_OK) << "releasing twice is harmless";

  // This form takes the option and the cap from the caller, so the record gets 100 although the
  // global cap is still 4096.
  ASSERT_EQ(SvcAllocateSocketEx(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, 7, 100, &s), SVC_OK);
  EXPECT_EQ(s.option, 7u);
  EXPECT_EQ(s.sendCap, 100u);
  // Two different values show that each setter changes its own direction and leaves the other
  // alone.
  SvcSetSocketSendTimeout(&s, 11);
  SvcSetSocketRecvTimeout(&s, 12);
  EXPECT_EQ(s.sendTimeout, 11u);
  EXPECT_EQ(s.recvTimeout, 12u);
  SvcReleaseSocket(&s);
}

TEST(Socket, AcceptedSocketTakesTheListenersPolicyAndLoopsMoveEverything) {
  Settings settings;
  // The cap must be in place before the Pair is built, since the listener takes it when allocated
  // and the accepted socket takes it from there. With 1000, the large transfer below needs
  // thousands of sends.
  SvcGetGlobalDataEx()->socketSendCap = 1000;
  Pair p;
  EXPECT_EQ(p.server.nonBlocking, 1u);
  EXPECT_EQ(p.server.sendCap, 1000u);
  EXPECT_EQ(p.server.recvTimeout, p.listener.recvTimeout);
  EXPECT_EQ(p.peer.kind, SYSADR_IPV4);

  // More than the socket buffers hold, so that both loops go round.
  std::string sent(3 * 1024 * 1024, '\0');
  // The term i * 7 repeats every 256 bytes, so i / 4096 shifts each 4096-byte block by one: byte 0
  // is 0, while byte 4096 is 28672 + 1, which is 1 in the low eight bits. A block that is lost or
  // swapped with its neighbour therefore shows in the comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received(sent.size(), '\0');
  uint32_t got = 0, status = 1;
  // The reader needs its own thread, as the sender would otherwise fill the socket buffers and
  // wait for room that nobody makes. The length goes in as the bytes wanted and comes back as the
  // bytes moved; got and status may be read only after the join.
  std::thread reader([&] {
    got = static_cast<uint32_t>(received.size());
    status = SvcRecvEx(&p.server, 0, &got, &received[0]);
  });
  uint32_t length = static_cast<uint32_t>(sent.size());
  EXPECT_EQ(SvcSendEx(&p.client, &length, sent.data()), SVC_OK);
  EXPECT_EQ(length, sent.size());
  reader.join();
  EXPECT_EQ(status, SVC_OK);
  EXPECT_EQ(got, sent.size());
  EXPECT_TRUE(received == sent);

  EXPECT_EQ(SvcSendText(&p.server, "hello"), SVC_OK);
  // The array has no room for a terminator, so the string below is built with an explicit length.
  char text[5];
  EXPECT_EQ(SvcRecv(&p.client, sizeof text, text), SVC_OK);
  EXPECT_EQ(std::string(text, 5), "hello");
  // A length of zero succeeds in both directions even with a null buffer.
  EXPECT_EQ(SvcSend(&p.client, 0, nullptr), SVC_OK);
  EXPECT_EQ(SvcRecv(&p.client, 0, nullptr), SVC_OK);

  // A released record ends both loops at once, without waiting out a time-out.
  SvcReleaseSocket(&p.client);
  // The length is both input and output, so it must be set again before each call; the failing
  // send leaves 0 in it.
  length = 5;
  EXPECT_EQ(SvcSendEx(&p.client, &length, "hello"), SVC_CONNECTION_CLOSED);
  EXPECT_EQ(length, 0u);
  length = 5;
  EXPECT_EQ(SvcRecvEx(&p.client, 1, &length, text), SVC_CONNECTION_CLOSED);
  EXPECT_EQ(length, 0u);
}

TEST(Socket, PeekWaitsUntilTheWholeLengthCanBeSeen) {
  Pair p;
  std::string stream;
  // The letters run from A to Z and start over, 60 in all. The peek asks for 48, which is more
  // than the first send of 20 and less than the total, so it has to wait for the second send and
  // 12 bytes lie beyond what it sees.
  for (int i = 0; i < 60; ++i) stream += static_cast<char>('A' + i % 26);
  ASSERT_EQ(SvcSend(&p.client, 20, stream.data()), SVC_OK);

  // The watcher is installed before the peeking thread starts, so that its first short peek cannot
  // be missed.
  WatchNet net;
  char seen[48] = {};
  uint32_t length = sizeof seen, status = 1;
  std::thread peeker([&] { status = SvcRecvEx(&p.server, 1, &length, seen); });
  ASSERT_TRUE(net.WaitForShortPeek()) << "the peek saw the first 20 bytes and waits";
  // The rest is sent only after a short peek was seen. Otherwise all 60 bytes could be queued
  // before the first peek, and the test would pass without the waiting path having run.
  ASSERT_EQ(SvcSend(&p.client, 40, stream.data() + 20), SVC_OK);
  peeker.join();
  EXPECT_EQ(status, SVC_OK);
  EXPECT_EQ(length, 48u);
  EXPECT_EQ(std::string(seen, 48), stream.substr(0, 48));

  // The bytes are still queued.
  char all[60];
  EXPECT_EQ(SvcRecv(&p.server, sizeof all, all), SVC_OK);
  EXPECT_EQ(std::string(all, 60), stream);
}

TEST(Socket, ReceiveTimesOutAndReportsWhatCame) {
  Pair p;
  // A small limit keeps the two expected time-outs short.
  SvcSetSocketRecvTimeout(&p.server, 30);
  ASSERT_EQ(SvcSend(&p.client, 3, "abc"), SVC_OK);
  TraceCapture trace({SOCKET});
  char buffer[10];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(SvcRecvEx(&p.server, 0, &length, buffer), SVC_SOCKET_WAIT_FAILED);
  // Ten bytes were wanted and three came: the call fails, yet the length tells how many bytes of
  // the buffer are valid.
  EXPECT_EQ(length, 3u);
  EXPECT_TRUE(trace.Contains("Sock: Wait for recv failed with error ("));
  // The length now holds 3 and must be set back to 10. The three bytes were consumed by the first
  // call, so this peek finds an empty queue and times out as well.
  length = sizeof buffer;
  EXPECT_EQ(SvcRecvEx(&p.server, 1, &length, buffer), SVC_SOCKET_WAIT_FAILED);

  // A peer that goes away ends the loop with what arrived before.
  ASSERT_EQ(SvcSend(&p.client, 2, "xy"), SVC_OK);
  SvcReleaseSocket(&p.client);
  // The limit is raised from 30 to 10000 so that the closed connection, and not the time-out, ends
  // the next receive.
  SvcSetSocketRecvTimeout(&p.server, 10000);
  length = sizeof buffer;
  EXPECT_EQ(SvcRecvEx(&p.server, 0, &length, buffer), SVC_CONNECTION_CLOSED);
  EXPECT_EQ(length, 2u);
  EXPECT_TRUE(trace.Contains("Sock: Recv failed with error ("));
}

// RecordPause stands in for the real pause and returns at once, so three retries do not cost
// fifteen seconds; the values it was given are kept here for the comparison.
std::vector<uint32_t> g_pauses;
void RecordPause(uint32_t ms) { g_pauses.push_back(ms); }

TEST(Socket, ConnectWithoutListenerTriesRetryPlusOneTimesFiveSecondsApart) {
  Settings settings;
  // A port that nothing listens on: bound once, then given up.
  _tagSYSSOCKET probe;
  ASSERT_EQ(SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &probe), SVC_OK);
  ASSERT_EQ(SvcBindSocket(&probe, "127.0.0.1", 0), SVC_OK);
  _tagSYSADR address;
  SvcGetSocketAddress(&probe, &address);
  SvcReleaseSocket(&probe);

  struct Row {
    uint32_t retries;
  };
  // With 3 retries the trace must hold four attempts and four failures, with three pauses between
  // them; with 0 there is a single attempt and no pause.
  for (const Row& row : {Row{0}, Row{1}, Row{3}}) {
    SCOPED_TRACE(row.retries);
    SvcGetGlobalDataEx()->socketConnectRetry = row.retries;
    g_pauses.clear();
    PrvSetConnectRetryPause(RecordPause);
    TraceCapture trace({SOCKET});
    _tagSYSSOCKET s;
    ASSERT_EQ(SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &s), SVC_OK);
    EXPECT_NE(SvcConnect(&s, &address), SVC_OK);
    // The hook is taken out right after the connect, so that later tests pause normally again.
    PrvSetConnectRetryPause(nullptr);
    SvcReleaseSocket(&s);
    uint32_t attempts = 0, failures = 0;
    for (const std::string& text : trace.Texts()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the comparison adds 0 or 1 to the counter.
      attempts += text.rfind("Sock: Connecting to address 127.0.0.1:", 0) == 0;
      failures += text.rfind("Sock: Failed to connect to address 127.0.0.1:", 0) == 0;
    }
    EXPECT_EQ(attempts, row.retries + 1);
    EXPECT_EQ(failures, row.retries + 1);
    // The parentheses matter: they make row.retries copies of 5000, whereas braces would make a
    // list of the two numbers.
    EXPECT_EQ(g_pauses, std::vector<uint32_t>(row.retries, 5000));
  }
}

TEST(Socket, ListenAppliesTheConfiguredBufferSizes) {
  Settings settings;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  struct Row {
    uint32_t send, recv;
    size_t options;
  };
  // The value 0xFFFFFFFF means that the size is left alone, so the rows expect no option, the send
  // size alone, and both sizes.
  for (const Row& row :
       {Row{0xFFFFFFFF, 0xFFFFFFFF, 0}, Row{65536, 0xFFFFFFFF, 1}, Row{65536, 32768, 2}}) {
    glb->socketSendBufferSize = row.send;
    glb->socketRecvBufferSize = row.recv;
    // The watcher is in place before the allocation, so an option set by the allocation or the
    // bind would also be counted and break the expected numbers.
    WatchNet net;
    _tagSYSSOCKET s;
    ASSERT_EQ(SvcAllocateSocket(SYS_SOCK_STREAM, SYS_IPPROTO_TCP, &s), SVC_OK);
    ASSERT_EQ(SvcBindSocket(&s, "127.0.0.1", 0), SVC_OK);
    ASSERT_EQ(SvcListen(&s, 1), SVC_OK);
    EXPECT_EQ(net.options.size(), row.options) << row.send << "/" << row.recv;
    SvcReleaseSocket(&s);
  }
}

// Four bytes are copied from each inner list, so each list must hold at least four.
platform::HostAdapter Adapter(std::vector<std::vector<uint8_t>> addresses) {
  platform::HostAdapter adapter;
  adapter.name = adapter.description = "test adapter";
  adapter.index = 1;
  for (const std::vector<uint8_t>& a : addresses) {
    platform::HostAdapter::Address entry{};
    memcpy(entry.address, a.data(), 4);
    adapter.addresses.push_back(entry);
  }
  return adapter;
}

TEST(LocalAddresses, HostNameAndEveryAddressButLocalhost) {
  strcpy(SvcGetGlobalDataEx()->machineName, "NODE7");
  WatchNet net;
  net.fakeAdapters = true;
  net.adapters = {Adapter({{127, 0, 0, 1}, {10, 1, 2, 3}}),
                  Adapter({{0, 0, 0, 0}, {192, 168, 1, 9}})};
  uint32_t count = 0;
  _tagSYSADR* addresses = nullptr;
  // Four bytes hold three characters and the terminator, so NODE7 is cut to NOD and the call still
  // succeeds.
  char name[4];
  ASSERT_EQ(SvcGetLocalIpsAndHostName(&count, &addresses, sizeof name, name), SVC_OK);
  EXPECT_STREQ(name, "NOD");
  ASSERT_EQ(count, 2u);
  char text[32];
  SvcGetStringFromAddressEx(&addresses[0], 0, sizeof text, text);
  EXPECT_STREQ(text, "10.1.2.3");
  SvcGetStringFromAddressEx(&addresses[1], 0, sizeof text, text);
  EXPECT_STREQ(text, "192.168.1.9");
  // The address list belongs to the caller, who gives it back with SvcReleaseMemory.
  SvcReleaseMemory(addresses);

  // With nothing but localhost the call still succeeds, with a count of 0 and a null list, so
  // there is nothing to release. The pointer still held the released list before this call, which
  // shows that it is overwritten.
  net.adapters = {Adapter({{127, 0, 0, 1}})};
  ASSERT_EQ(SvcGetLocalIpsAndHostName(&count, &addresses, sizeof name, name), SVC_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(addresses, nullptr);
  EXPECT_EQ(SvcIsNetworkSupportLoaded(), 1u);
}

}  // namespace

namespace {

TEST(SocketSettings, ConfigurationOverwritesTheDefaults) {
  Settings settings;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // Settings does not cover these two fields, so they are saved here and put back at the end.
  const uint32_t savedPort = glb->agentPort, savedNagle = glb->disableNagle;
  struct Row {
    const char* commandLine;
    uint32_t connect, inactive, sndbuf, rcvbuf, cap, retry, port, nagle;
  };
  // The first row has no switches and shows the defaults. In the second, -1 reads as 0xFFFFFFFF,
  // 0x1000 as hexadecimal and No as 0. The third follows it to show that a setting missing from
  // the command line falls back to its default instead of keeping the previous row's value.
  const Row rows[] = {
      {"prog", 10000, 60000, 0xFFFFFFFF, 0xFFFFFFFF, 0x100000, 1, 5120, 1},
      {"prog -configuration.timeoutConnect=500 -configuration.timeoutInactive=700 "
       "-configuration.SO_SNDBUF=65536 -configuration.SO_RCVBUF=-1 "
       "-configuration.maxSocketSendSize=0x1000 -configuration.socketConnectRetry=3 "
       "-configuration.port=6000 -configuration.disableNagle=No",
       500, 700, 65536, 0xFFFFFFFF, 0x1000, 3, 6000, 0},
      {"prog -configuration.disableNagle=yes", 10000, 60000, 0xFFFFFFFF, 0xFFFFFFFF, 0x100000, 1,
       5120, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commandLine);
    strcpy(glb->commandLine, row.commandLine);
    ASSERT_EQ(PrvReadSocketSettings(0), SVC_OK);
    EXPECT_EQ(glb->connectTimeout, row.connect);
    EXPECT_EQ(glb->inactivityTimeout, row.inactive);
    EXPECT_EQ(glb->socketSendBufferSize, row.sndbuf);
    EXPECT_EQ(glb->socketRecvBufferSize, row.rcvbuf);
    EXPECT_EQ(glb->socketSendCap, row.cap);
    EXPECT_EQ(glb->socketConnectRetry, row.retry);
    EXPECT_EQ(glb->agentPort, row.port);
    EXPECT_EQ(glb->disableNagle, row.nagle);
    _tagSYSADR address;
    ASSERT_EQ(SvcGetAddressFromString("1.2.3.4", &address), SVC_OK);
    EXPECT_EQ(address.port, row.port) << "a text without port takes the configured one";
  }
  // The command line is emptied so that the switches of the last row do not reach a later reading
  // of the settings.
  glb->commandLine[0] = 0;
  glb->agentPort = savedPort;
  glb->disableNagle = savedNagle;
}

}  // namespace
