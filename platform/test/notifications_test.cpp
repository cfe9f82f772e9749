// Messages sent to a window of another thread: answered while its owner
// waits for messages, refused when it does not take them up in time or the
// window has gone.
#include "platform/notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/host_error.h"

namespace {

// Echo runs on the window's owner thread while the test thread reads these, so they are atomic.
std::atomic<uint32_t> g_lastMessage{0};
std::atomic<uint32_t> g_timedOutDelivered{0};

// Answering wParam + 1 proves that the handler ran and its result came back: 41 gives 42. Message
// 0x400 is the one meant to time out, so its deliveries are counted.
uint64_t Echo(HANDLE, uint32_t message, uint64_t wParam, uint64_t) {
  g_lastMessage = message;
  if (message == 0x400) ++g_timedOutDelivered;
  return wParam + 1;
}

TEST(Notifications, SentMessagesWaitForTheOwnerOrTimeOut) {
  ASSERT_TRUE(platform::RegisterWindowClass("kt test class", Echo));
  EXPECT_FALSE(platform::RegisterWindowClass("KT TEST CLASS", Echo));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_CLASS_ALREADY_EXISTS);

  std::promise<HANDLE> made;
  std::promise<void> pump;
  // The owner hands its window over through one promise and then waits on the other, so no message
  // is taken up until the test allows it.
  std::thread owner([&] {
    HANDLE window = platform::CreateWindow("kt test class", "title");
    made.set_value(window);
    pump.get_future().wait();
    platform::WindowMessage message;
    while (platform::GetMessage(window, &message) > 0) platform::DispatchMessage(message);
    platform::DestroyWindow(window);
  });
  HANDLE window = made.get_future().get();
  ASSERT_NE(window, nullptr);

  uint64_t answer = 0;
  // The owner does not take messages yet.
  EXPECT_FALSE(platform::SendMessageTimeout(window, 0x400, 1, 0, 50, &answer));
  EXPECT_EQ(platform::GetLastError(), ERROR_TIMEOUT);

  pump.set_value();
  ASSERT_TRUE(platform::SendMessageTimeout(window, 0x401, 41, 0, INFINITE, &answer));
  EXPECT_EQ(answer, 42u);
  // One window exists, so there is one answer: 9 + 1 = 10.
  EXPECT_EQ(platform::BroadcastMessage(0x402, 9, 0, 10000), std::vector<uint64_t>{10});

  // WM_QUIT makes GetMessage return 0, which ends the owner's loop and lets it destroy the window.
  ASSERT_TRUE(platform::PostMessage(window, platform::WM_QUIT, 0, 0));
  // After the join the window is gone and the handler can no longer run, so the values below are
  // final.
  owner.join();
  EXPECT_EQ(g_lastMessage, uint32_t(platform::WM_DESTROY));
  EXPECT_EQ(g_timedOutDelivered, 0u) << "a message that timed out is never delivered";
  EXPECT_FALSE(platform::SendMessageTimeout(window, 0x403, 0, 0, 1000, &answer));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(platform::BroadcastMessage(0x404, 0, 0, 1000).empty());
  // The class outlives its windows and must be removed separately.
  EXPECT_TRUE(platform::UnregisterWindowClass("kt test class"));
  EXPECT_EQ(platform::CreateWindow("kt test class", ""), nullptr);
}

TEST(Notifications, NamedMessagesKeepTheirIds) {
  uint32_t id = platform::RegisterWindowMessage("KT_TEST_MESSAGE");
  // Registered messages have ids from 0xC000 up, apart from the fixed numbers used above.
  EXPECT_GE(id, 0xC000u);
  EXPECT_EQ(platform::RegisterWindowMessage("kt_test_message"), id);
  EXPECT_NE(platform::RegisterWindowMessage("KT_OTHER_MESSAGE"), id);
}

}  // namespace
