// Texts of Windows errors: a message library first, the system's table
// after, line ends turned into blanks.
#include "sup/winext/win_ext_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/module_library.h"
#include "platform/test/support/temp_machine.h"

namespace {

// Asks for message texts with a test library registered, walking through no library, an empty
// name, an absent library, one without the code and one with it. The first four fall back to the
// system's text; a code unknown to both gives 64 and an empty text.
TEST(OsErrorMessage, TextsComeFromTheLibraryOrTheSystem) {
  TempMachine machine;
  // The text ends in CR and LF. Each becomes a blank, hence the two blanks at the end of the
  // expected text.
  platform::AddSystemLibrary({"ktese.dll", {}, {{0x400, u"Backup is not allowed.\r\n"}}});
  struct Case {
    uint32_t code;
    const char* library;
    uint32_t status;
    const char* text;
  } cases[] = {
      {2, nullptr, 0, "The system cannot find the file specified.  "},
      {2, "", 0, "The system cannot find the file specified.  "},
      {2, "esebcli2.dll", 0, "The system cannot find the file specified.  "},  // not here
      {2, "ktese.dll", 0, "The system cannot find the file specified.  "},     // not in its table
      {0x400, "ktese.dll", 0, "Backup is not allowed.  "},
      {0x1234567, nullptr, 64, ""},
      {0x1234567, "ktese.dll", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << (c.library ? c.library : "(null)"));
    char text[256] = "x";
    EXPECT_EQ(SvcExtGetOsErrorMessage(c.code, c.library, sizeof text, text), c.status);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(std::string(text).find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_EQ(platform::LibraryLoadCount("ktese"), 0u) << "the message library is freed";
  EXPECT_TRUE(platform::RemoveSystemLibrary("ktese"));

  char small[8] = "x";
  // A text that does not fit is cut and still succeeds: seven characters and the NUL fill the
  // eight bytes.
  EXPECT_EQ(SvcExtGetOsErrorMessage(2, nullptr, sizeof small, small), 0u);
  EXPECT_STREQ(small, "The sys");
  // Size 0 with a null buffer is accepted.
  EXPECT_EQ(SvcExtGetOsErrorMessage(2, nullptr, 0, nullptr), 0u);
}

}  // namespace
