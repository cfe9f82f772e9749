// FormatMessageW over a library's message table and the system's.
#include "platform/format_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host_error.h"
#include "platform/module_library.h"
#include "platform/test/support/temp_machine.h"

namespace {

// The steps share one buffer and one load of the library, so their order matters: the last lookup
// needs the library already freed. Each error code is read straight after the call that set it.
TEST(FormatMessage, ALibrarysTableGivesItsTextOrTheMissingCode) {
  TempMachine machine;
  HANDLE library = platform::LoadLibraryW(u"vsstrace.dll");
  ASSERT_NE(library, nullptr);
  const uint32_t flags =
      platform::FORMAT_MESSAGE_FROM_HMODULE | platform::FORMAT_MESSAGE_IGNORE_INSERTS;
  char16_t buffer[1024];
  const uint32_t length =
      platform::FormatMessageW(flags, library, 0x80042315, 0, buffer, 1024, nullptr);
  EXPECT_GT(length, 0u);
  // The returned length counts char16_t units without the closing NUL, and the line end checked
  // next is part of it.
  EXPECT_EQ(std::u16string(buffer).size(), length);
  EXPECT_EQ(std::u16string(buffer).substr(length - 2), u"\r\n");

  // A missing id also empties the buffer, which still holds the text of the call before.
  EXPECT_EQ(platform::FormatMessageW(flags, library, 0x80042329, 0, buffer, 1024, nullptr), 0u);
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(buffer[0], u'\0');
  // Room for 4 units is too little for the message and its NUL, so the call fails and gives no
  // shortened length.
  EXPECT_EQ(platform::FormatMessageW(flags, library, 0x80042315, 0, buffer, 4, nullptr), 0u);
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INSUFFICIENT_BUFFER));
  // A Win32 code is not in the library; the system's table has it.
  EXPECT_EQ(platform::FormatMessageW(flags, library, ERROR_ACCESS_DENIED, 0, buffer, 1024, nullptr),
            0u);
  EXPECT_GT(platform::FormatMessageW(flags | platform::FORMAT_MESSAGE_FROM_SYSTEM, library,
                                     ERROR_ACCESS_DENIED, 0, buffer, 1024, nullptr),
            0u);
  EXPECT_EQ(std::u16string(buffer), u"Access is denied.\r\n");
  platform::FreeLibrary(library);
  // The id that was found at first now fails because of the handle, not as a missing message.
  EXPECT_EQ(platform::FormatMessageW(flags, library, 0x80042315, 0, buffer, 1024, nullptr), 0u)
      << "a freed library has no table";
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_HANDLE));
}

TEST(FormatMessage, MachineIniRemovesTheSnapshotMessageLibrary) {
  TempMachine machine;
  machine.WriteIni("[libraries]\nvsstrace=absent\n");
  EXPECT_EQ(platform::LoadLibraryW(u"vsstrace.dll"), nullptr);
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_MOD_NOT_FOUND));
  // A null name is a bad argument, which is a different error from a library the machine lacks.
  EXPECT_EQ(platform::LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
}

}  // namespace
