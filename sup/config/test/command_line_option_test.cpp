// Configuration overrides found in a command line text.
#include "sup/config/command_line_option.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sup/core/global_data.h"
#include "sup/core/status.h"

namespace {

// Runs command line texts through the string, number and enumerating look-ups and compares the
// status and the text each gives. An option is asked for by section and key, and the text passed
// in is searched before the command line stored in the global data. That stored text is shared by
// the whole process, so tests that depend on it set or empty it themselves. The remaining cases
// cover macro expansion of a found value and the limits on name, value and line length.
TEST(CommandLineOptionTest, FindsTheFormsInOrder) {
  struct {
    const char* line;
    const char* section;
    const char* key;
    uint32_t status;
    const char* value;
  } const rows[] = {
      {"-debug.debugOutput=ALL -x=1", "debug", "debugOutput", SVC_OK, "ALL"},
      {"-debug.debugOutput=ALL -x=1", nullptr, "x", SVC_OK, "1"},
      {"-debug.debugOutput=ALL -x=1", "y", "x", SVC_OK, "1"},  // plain form last
      {"-Debug.DEBUGOUTPUT:ALL", "debug", "debugOutput", SVC_OK, "ALL"},
      {"-a.k=first -a.k:second", "a", "k", SVC_OK, "first"},
      {"-path=\"C:\\Program Files\\x\" -y=2", nullptr, "path", SVC_OK, "C:\\Program Files\\x"},
      {"-path='open to the end", nullptr, "path", SVC_OK, "open to the end"},
      {"-k=   spaced", nullptr, "k", SVC_OK, "spaced"},
      {"--x=1", nullptr, "x", SVC_OK, "1"},
      {"-xx=1", nullptr, "x", SVC_NOT_FOUND, ""},
      {"-x", nullptr, "x", SVC_NOT_FOUND, ""},
  };
  // The stored command line must not answer for these rows.
  SvcGetGlobalDataEx()->commandLine[0] = '\0';
  for (const auto& row : rows) {
    // Four rows expect SVC_NOT_FOUND or rely on the fallback order, so each row starts from an
    // empty buffer and no value carries over from the row before.
    char out[64] = "";
    EXPECT_EQ(SvcGetStringFromCommandLine(SVC_OPTION_NO_EXPAND, row.line, row.section, row.key,
                                          sizeof(out), out),
              row.status)
        << row.line;
    if (row.status == SVC_OK) {
      EXPECT_STREQ(out, row.value) << row.line;
    }
  }
}

TEST(CommandLineOptionTest, FallsBackToTheStoredCommandLine) {
  // The passed line names another option, so the port has to come from this stored text.
  strcpy(SvcGetGlobalDataEx()->commandLine, "prog -configuration.port=5121");
  char out[16];
  EXPECT_EQ(SvcGetStringFromCommandLine(0, "-other=1", "configuration", "port", sizeof(out), out),
            SVC_OK);
  EXPECT_STREQ(out, "5121");
  uint32_t value = 7;
  EXPECT_EQ(SvcGetDwordFromCommandLine(0, nullptr, "configuration", "port", &value), SVC_OK);
  EXPECT_EQ(value, 5121u);
  // A failed look-up leaves the number alone: value still holds 5121 from the call before, not
  // zero.
  EXPECT_EQ(SvcGetDwordFromCommandLine(0, nullptr, "configuration", "none", &value), SVC_NOT_FOUND);
  EXPECT_EQ(value, 5121u);
  SvcGetGlobalDataEx()->commandLine[0] = '\0';
}

TEST(CommandLineOptionTest, EnumeratesSuccessiveOccurrences) {
  const char* line = "-path=a -path=\"b c\" -path=d";
  // The position starts at zero and is carried from call to call; without it each call would find
  // the first -path again and the loop would not end.
  uint32_t position = 0;
  std::string found;
  char out[16];
  while (SvcEnumerateStringFromCommandLine(0, line, nullptr, "path", sizeof(out), &position, out) ==
         SVC_OK)
    found += std::string(out) + "|";
  EXPECT_EQ(found, "a|b c|d|");
}

TEST(CommandLineOptionTest, ExpandsMacrosUnlessAskedNotTo) {
  SvcGetGlobalDataEx()->commandLine[0] = '\0';
  setenv("KTCMDLINETESTVAR", "expanded", 1);
  const char* line = "-dir=$KTCMDLINETESTVAR$\\x -quoted=\"a $KTCMDLINETESTVAR$\"";
  char out[64];
  EXPECT_EQ(SvcGetStringFromCommandLine(0, line, nullptr, "dir", sizeof(out), out), SVC_OK);
  EXPECT_STREQ(out, "expanded\\x");
  EXPECT_EQ(SvcGetStringFromCommandLine(0, line, nullptr, "quoted", sizeof(out), out), SVC_OK);
  EXPECT_STREQ(out, "a expanded");
  EXPECT_EQ(
      SvcGetStringFromCommandLine(SVC_OPTION_NO_EXPAND, line, nullptr, "dir", sizeof(out), out),
      SVC_OK);
  EXPECT_STREQ(out, "$KTCMDLINETESTVAR$\\x");
  // The expansion stays within the caller's buffer: what does not fit
  // stays as written.
  setenv("KTCMDLINELONGVAR", std::string(40, 'v').c_str(), 1);
  // The macro as written takes 18 characters and a terminator, so it fits in 24 bytes, while its
  // value of 40 characters does not.
  char small[24];
  EXPECT_EQ(
      SvcGetStringFromCommandLine(0, "-k=$KTCMDLINELONGVAR$", nullptr, "k", sizeof(small), small),
      SVC_OK);
  EXPECT_STREQ(small, "$KTCMDLINELONGVAR$");
  unsetenv("KTCMDLINELONGVAR");
  unsetenv("KTCMDLINETESTVAR");
}

TEST(CommandLineOptionTest, LongInputsStayInBounds) {
  std::string name(128, 'k');  // over 127 bytes: never found
  std::string line = "-" + name + "=1";
  // Room for three characters and the terminator, so "abcdef" comes back as "abc" and the status
  // is still SVC_OK.
  char out[4];
  EXPECT_EQ(SvcGetStringFromCommandLine(0, line.c_str(), nullptr, name.c_str(), sizeof(out), out),
            SVC_NOT_FOUND);
  // A value longer than the output is cut; past 511 bytes nothing is seen.
  EXPECT_EQ(SvcGetStringFromCommandLine(0, "-k=abcdef", nullptr, "k", sizeof(out), out), SVC_OK);
  EXPECT_STREQ(out, "abc");
  // The 600 blanks put the option past the part of the line that is searched, so a well-formed
  // option is not found.
  std::string longLine(600, ' ');
  longLine += "-late=1";
  EXPECT_EQ(SvcGetStringFromCommandLine(0, longLine.c_str(), nullptr, "late", sizeof(out), out),
            SVC_NOT_FOUND);
}

}  // namespace
