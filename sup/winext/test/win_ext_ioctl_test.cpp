// Device controls: the outcome comes from the thread's last error, and a
// block grows by doubling until the answer fits.
#include "sup/winext/win_ext_ioctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "sup/test/support/tracked_memory.h"
#include "sup/winext/win_ext_file.h"

namespace {

// Drives the device controls through a registered fake device whose control code picks the
// outcome: an answer, an error, or a failure without one. The device notes the output size of each
// call, which lets a test see how the allocating variant grows its block. It is registered before
// it is opened, and closed before it is unregistered.
enum : uint32_t { kAnswer = 1, kNotReady = 2, kSilentFailure = 3 };
// Between 1024 and 2048, so that two sizes are too small before one fits.
const uint32_t kAnswerBytes = 1500;

class IoctlTest : public TrackedMemoryTest {
 protected:
  void SetUp() override {
    TrackedMemoryTest::SetUp();
    platform::RegisterDevice("KtIoctl", [this](uint32_t code, const void*, uint32_t, void* out,
                                               uint32_t outSize, uint32_t* returned) {
      // Noted before the outcome is chosen, so refused attempts are in the list too.
      sizes_.push_back(outSize);
      uint32_t error = ERROR_SUCCESS;
      if (code == kSilentFailure) return false;  // fails and leaves no error
      if (code == kNotReady)
        error = ERROR_NOT_READY;
      else if (code != kAnswer)
        error = ERROR_INVALID_FUNCTION;
      else if (outSize < kAnswerBytes)
        error = ERROR_INSUFFICIENT_BUFFER;
      if (error != ERROR_SUCCESS) {
        platform::SetLastError(error);
        return false;
      }
      std::memset(out, 0xA5, kAnswerBytes);
      *returned = kAnswerBytes;
      return true;
    });
    ASSERT_EQ(SvcExtOpenFile("\\\\.\\KtIoctl", 0x80C, &device_), 0u);
  }
  void TearDown() override {
    SvcExtCloseFile(device_);
    platform::UnregisterDevice("KtIoctl");
    TrackedMemoryTest::TearDown();
  }

  HANDLE device_ = nullptr;
  std::vector<uint32_t> sizes_;
};

TEST_F(IoctlTest, GrowingBlockDoublesFrom512AndReportsTheBytesReturned) {
  void* block = reinterpret_cast<void*>(1);
  uint32_t size = 0;
  ASSERT_EQ(SvcExtIoctlWithAlloc(device_, kAnswer, &block, &size), 0u);
  // 512 and 1024 are refused as too small; 2048 holds the 1500 bytes.
  EXPECT_EQ(sizes_, (std::vector<uint32_t>{512, 1024, 2048}));
  // The size reported is what the device returned, not the 2048 bytes allocated.
  EXPECT_EQ(size, kAnswerBytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(block)[kAnswerBytes - 1], 0xA5);
  EXPECT_EQ(Rel_SvcReleaseMemory(block), 0u);
}

TEST_F(IoctlTest, FailuresLeaveANullBlockAndTheMappedStatus) {
  struct Case {
    uint32_t code, status;
  } cases[] = {
      {kNotReady, 3054}, {0x12345, 105},  // a control the device does not know
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A non-null start shows that a failure overwrites the caller's pointer.
    void* block = reinterpret_cast<void*>(1);
    uint32_t size = 100;
    EXPECT_EQ(SvcExtIoctlWithAlloc(device_, c.code, &block, &size), c.status);
    EXPECT_EQ(block, nullptr);
  }
}

TEST_F(IoctlTest, AFailureWithoutLastErrorIsNotSuccess) {
  uint32_t returned = 99;
  // The device returned false without setting an error. Going by the last error alone could read
  // as success, so the call must give 122 and reset the count from 99 to 0.
  EXPECT_EQ(SvcExtIoctl(device_, kSilentFailure, nullptr, 0, nullptr, 0, &returned, nullptr), 122u);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(SvcExtIoctl(nullptr, kAnswer, nullptr, 0, nullptr, 0, &returned, nullptr), 4u)
      << "a bad handle";
}

}  // namespace
