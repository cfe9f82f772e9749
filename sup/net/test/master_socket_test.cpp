// The agent's listener while nothing happens: it waits in one call without
// limit, and its stop ends that wait.
#include "sup/net/master_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/net.h"
#include "sup/core/status.h"
#include "support/session_peer.h"

namespace {

// Counts the accepts and the waits without limit on the listening socket.
class ListenerWatch : public platform::NetworkWrapper {
 public:
  using platform::NetworkWrapper::NetworkWrapper;

  uint32_t Listen(platform::NetSocket socket, uint32_t backlog) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener_ = socket;
    }
    return target()->Listen(socket, backlog);
  }
  uint32_t Accept(platform::NetSocket socket, platform::NetSocket* accepted,
                  platform::Ipv4Endpoint* peer) override {
    if (IsListener(socket)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepts_;
    }
    return target()->Accept(socket, accepted, peer);
  }
  uint32_t Wait(platform::NetSocket socket, bool forWrite, uint32_t ms, bool* ready) override {
    if (IsListener(socket) && !forWrite && ms == 0xFFFFFFFF) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++waits_;
      changed_.notify_all();
    }
    return target()->Wait(socket, forWrite, ms, ready);
  }

  // Waits (bounded) until the listener has entered its n-th wait.
  bool WaitForWaits(uint32_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waits_ >= n; });
  }
  uint32_t Accepts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepts_;
  }

 private:
  bool IsListener(platform::NetSocket socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    return socket == listener_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  platform::NetSocket listener_ = platform::kNoSocket;
  uint32_t accepts_ = 0;
  uint32_t waits_ = 0;
};

class MasterSocketTest : public AgentSuite {};

TEST_F(MasterSocketTest, AnIdleListenerWaitsInOneCallAndItsStopEndsTheWait) {
  // The suite's listener runs on the host network: started again on the
  // watch, and once more on the host network for the tests after this one.
  ASSERT_EQ(PrvStopMasterSocket(), SVC_OK);
  ListenerWatch watch(platform::Net());
  platform::Network* previous = platform::SetNet(&watch);
  ASSERT_EQ(PrvStartMasterSocket(), SVC_OK);

  // One accept finds nothing pending, then the thread blocks.
  ASSERT_TRUE(watch.WaitForWaits(1));
  EXPECT_EQ(watch.Accepts(), 1u);
  {
    RawPeer peer(port());
    ASSERT_TRUE(peer.connected());
    // The peer is taken, and the next accept finds nothing and waits again.
    ASSERT_TRUE(watch.WaitForWaits(2));
    EXPECT_EQ(watch.Accepts(), 3u);
  }

  // A stop while the thread waits ends it.
  EXPECT_EQ(PrvStopMasterSocket(), SVC_OK);
  platform::SetNet(previous);
  ASSERT_EQ(PrvStartMasterSocket(), SVC_OK);
  RawPeer again(port());
  EXPECT_TRUE(again.connected());
}

}  // namespace
