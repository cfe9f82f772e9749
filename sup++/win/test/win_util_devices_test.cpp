// The Windows utilities over devices and files: device controls and their
// failures, link targets, short paths, and the boot disk facts that wait for
// the disk model.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_queries.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/test/support/temp_machine.h"
#include "sup++/win/win_ioctl.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_win_handle.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

namespace W = TQ::YWinUtil;
using TQ::YString;

constexpr uint32_t kAnswer = 0x1234;  // the one control the test device serves

// A device that answers kAnswer with its input echoed, and fails every
// other control with the error the test asks for (0 leaves none).
class TestDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegisterDevice("KtIoctl", [this](uint32_t code, const void* in, uint32_t inSize,
                                               void* out, uint32_t outSize, uint32_t* returned) {
      if (code != kAnswer) {
        platform::SetLastError(error_);
        return false;
      }
      const uint32_t n = inSize < outSize ? inSize : outSize;
      if (n) std::memcpy(out, in, n);
      *returned = out ? outSize : 0;
      return true;
    });
    ASSERT_EQ(platform::OpenDevice("\\\\.\\KtIoctl", device_.Pointer()), 0u);
  }
  void TearDown() override {
    device_.Reset();
    platform::UnregisterDevice("KtIoctl");
  }

  uint32_t error_ = 0;
  W::YWinHandle device_;
};

TEST_F(TestDevice, ControlsGiveTheBytesReturned) {
  char in[4] = {'a', 'b', 'c', 'd'}, out[8] = {};
  EXPECT_EQ(W::Ioctl(device_, kAnswer, in, sizeof in, out, sizeof out), 8u);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(W::IoctlOut(device_, kAnswer, out, sizeof out), 8u);
  EXPECT_EQ(W::Ioctl(device_, kAnswer), 0u);
  W::IoctlIn(device_, kAnswer, in, sizeof in);
}

TEST_F(TestDevice, AFailedControlThrowsItsErrorOr31WithoutOne) {
  struct Case {
    uint32_t lastError, code;
  } cases[] = {{21, 21}, {5, 5}, {0, 31}};
  char out[8];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastError);
    error_ = c.lastError;
    TQ::YError error = Thrown([&] { W::IoctlOut(device_, 0x99, out, sizeof out); });
    EXPECT_EQ(error.GetOriginalCcode(), c.code);
    EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
    EXPECT_STREQ(error.GetFunction(), "TQ::YWinUtil::IoctlOut");
  }
  error_ = 21;
  EXPECT_STREQ(Thrown([&] { W::IoctlIn(device_, 0x99, out, 1); }).GetFunction(),
               "TQ::YWinUtil::IoctlIn");
  EXPECT_STREQ(Thrown([&] { W::Ioctl(device_, 0x99); }).GetFunction(), "TQ::YWinUtil::Ioctl");
  // A handle that is no device's.
  EXPECT_EQ(Thrown([] { W::Ioctl(reinterpret_cast<HANDLE>(0x7777), kAnswer); }).GetOriginalCcode(),
            uint32_t(ERROR_INVALID_HANDLE));
}

class FileFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeFile("C/dir/plain.txt", "x");
    open_ = platform::OpenHandleCount();
  }
  void TearDown() override { EXPECT_EQ(platform::OpenHandleCount(), open_); }

  TempMachine machine_;
  size_t open_ = 0;
};

TEST_F(FileFacts, LinkTargetsAndWhatIsNoLink) {
  ASSERT_EQ(platform::CreateSymbolicLink("C:\\link", "C:\\dir\\plain.txt"), 0u);
  ASSERT_EQ(platform::CreateSymbolicLink("C:\\dirlink", "dir"), 0u);
  EXPECT_EQ(std::string(W::GetSymbolicLinkTarget(YString("C:\\link"))), "C:\\dir\\plain.txt");
  // A relative link gives its own text.
  EXPECT_EQ(std::string(W::GetSymbolicLinkTarget(YString("C:\\dirlink"))), "dir");

  for (const char* notLink : {"C:\\dir\\plain.txt", "C:\\dir"}) {
    TQ::YError error = Thrown([&] { W::GetSymbolicLinkTarget(YString(notLink)); });
    EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(SUP_EXC)) << notLink;
    EXPECT_EQ(error.GetOriginalCcode(), 36u) << notLink;
  }
  TQ::YError missing = Thrown([] { W::GetSymbolicLinkTarget(YString("C:\\none")); });
  EXPECT_EQ(missing.GetOriginalCcode(), uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
}

TEST_F(FileFacts, ShortPathsAreTheLongOnesUntilShortNamesExist) {
  EXPECT_EQ(std::string(W::Shortify(YString("C:\\dir\\\\"))), "C:\\dir");
  EXPECT_EQ(std::string(W::Shortify(YString("C:\\dir\\plain.txt"))), "C:\\dir\\plain.txt");

  // 259 units fit; a longer result gives the path as given.
  const std::string deep = "dir/" + std::string(200, 'd');
  machine_.MakeDir("C/" + deep + "/" + std::string(50, 'e'));
  machine_.MakeDir("C/" + deep + "/" + std::string(60, 'e'));
  const std::string fits = "C:\\dir\\" + std::string(200, 'd') + "\\" + std::string(50, 'e');
  const std::string over = "C:\\dir\\" + std::string(200, 'd') + "\\" + std::string(60, 'e');
  EXPECT_EQ(std::string(W::Shortify(YString(fits.c_str()))), fits);
  EXPECT_EQ(std::string(W::Shortify(YString((over + "\\").c_str()))), over + "\\");

  TraceCapture trace({CRITICAL});
  TQ::YError error = Thrown([] { W::Shortify(YString("C:\\none\\x")); });
  EXPECT_EQ(error.GetOriginalCcode(), uint32_t(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(error.GetType(), uint32_t(TQ::YERROR_KIND_WIN32));
}

// Without the library started the device functions are missing, so the
// disk list fails rather than answering that no disk has an ESP.
TEST(BootDisk, WithoutTheLibraryTheDiskListFails) {
  TQ::YError efi = Thrown([] { W::IsEfiBoot(); });
  EXPECT_EQ(uint32_t(efi.GetMessageMask()), uint32_t(CRITICAL));
  EXPECT_EQ(efi.GetOriginalCcode(), 105u);
  TQ::YError error = Thrown([] { W::GetBootDriveId(); });
  EXPECT_EQ(uint32_t(error.GetMessageMask()), uint32_t(CRITICAL));
}

}  // namespace
