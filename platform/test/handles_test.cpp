// Handles of every kind share one close and one device control; devices
// are reached by "\\.\name".
#include "platform/handles.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/test/support/temp_machine.h"

namespace {

// The count is set to 7 before the outcome is decided, so a failing code also leaves a count
// behind. That lets the test see whether DeviceIoControl passes it on.
bool Echo(uint32_t code, const void*, uint32_t, void*, uint32_t, uint32_t* returned) {
  *returned = 7;
  if (code == 1) return true;
  platform::SetLastError(ERROR_NOT_READY);
  return false;
}

TEST(Handles, DeviceControlsReachTheRegisteredHandlerAndCloseCounts) {
  platform::RegisterDevice("KtEcho", Echo);
  // The checks compare with this starting count, so handles already open elsewhere in the process
  // do not disturb them.
  const size_t before = platform::OpenHandleCount();
  HANDLE device = nullptr;
  ASSERT_EQ(
      platform::Files()->CreateFile("\\\\.\\kTeChO", 0, 0, platform::OPEN_EXISTING, 0, &device), 0u)
      << "device names compare without case";
  EXPECT_EQ(platform::OpenHandleCount(), before + 1);

  // 99 is neither the handler's 7 nor the 0 of a failure, so a call that left the variable alone
  // would show.
  uint32_t returned = 99;
  EXPECT_TRUE(platform::DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(returned, 7u);
  // Code 2 makes the handler fail. Its own error reaches the caller, but its 7 is replaced by 0.
  EXPECT_FALSE(platform::DeviceIoControl(device, 2, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_NOT_READY));
  EXPECT_EQ(returned, 0u) << "a failed control returns nothing";

  EXPECT_TRUE(platform::CloseHandle(device));
  EXPECT_EQ(platform::OpenHandleCount(), before);
  EXPECT_FALSE(platform::CloseHandle(device)) << "a closed handle is not closed twice";
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(platform::DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_HANDLE));

  // The registration belongs to the process, so the test takes it back. After that the name opens
  // nothing.
  platform::UnregisterDevice("KtEcho");
  EXPECT_EQ(
      platform::Files()->CreateFile("\\\\.\\KtEcho", 0, 0, platform::OPEN_EXISTING, 0, &device),
      uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST(Handles, AFileServesNoControlAndClosesThroughTheSameCall) {
  TempMachine machine;
  machine.MakeFile("C/f.txt", "x");
  const size_t before = platform::OpenHandleCount();
  HANDLE file = nullptr;
  ASSERT_EQ(
      platform::Files()->CreateFile("C:\\f.txt", platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                    platform::OPEN_EXISTING, 0, &file),
      0u);
  // The handle is valid but has no control handler, so the error differs from that of a closed
  // handle. The null count pointer is accepted here.
  EXPECT_FALSE(platform::DeviceIoControl(file, 0x90000, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_FUNCTION));
  // CloseFile returns the error code itself, while CloseHandle returns a bool and leaves the code
  // in GetLastError.
  EXPECT_EQ(platform::Files()->CloseFile(nullptr), uint32_t(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(platform::CloseHandle(file));
  EXPECT_EQ(platform::OpenHandleCount(), before);
}

TEST(Handles, SharingOfOpenHandlesDecidesASecondOpen) {
  TempMachine machine;
  machine.MakeFile("C/f.txt", "content");
  using namespace platform;
  // Sharing is checked both ways: each open must share what the other one accesses. In the fourth
  // row the first handle writes and the second shares only reading, so it is refused. The fifth
  // row adds FILE_SHARE_WRITE to the second open, and it succeeds.
  struct Case {
    uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ | GENERIC_WRITE, 0, 0, 0, true},  // queries need no sharing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(
        Files()->CreateFile("C:\\f.txt", c.firstAccess, c.firstShare, OPEN_EXISTING, 0, &first),
        0u);
    // The other spelling must reach the same file, or the refused rows would open.
    uint32_t error =
        Files()->CreateFile("C:\\F.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING, 0, &second);
    EXPECT_EQ(error, c.opens ? 0u : uint32_t(ERROR_SHARING_VIOLATION));
    // A refused open leaves the handle null. Both handles must be closed before the next row,
    // since a leftover one would decide that row's result.
    if (second) CloseHandle(second);
    CloseHandle(first);
  }
  // A refused truncating open leaves the content.
  HANDLE reader = nullptr, writer = nullptr;
  // The reader shares nothing, so the writer is refused although it shares everything itself.
  // CREATE_ALWAYS would empty the file, so the refusal has to come before the truncation.
  ASSERT_EQ(Files()->CreateFile("C:\\f.txt", GENERIC_READ, 0, OPEN_EXISTING, 0, &reader), 0u);
  EXPECT_EQ(Files()->CreateFile("C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                CREATE_ALWAYS, 0, &writer),
            uint32_t(ERROR_SHARING_VIOLATION));
  CloseHandle(reader);
  uint64_t size = 0;
  ASSERT_EQ(Files()->CreateFile("C:\\f.txt", GENERIC_READ, 0, OPEN_EXISTING, 0, &reader), 0u);
  Files()->GetFileSize(reader, &size);
  CloseHandle(reader);
  // "content" is 7 bytes long; a truncation would have left 0.
  EXPECT_EQ(size, 7u);
}

}  // namespace
