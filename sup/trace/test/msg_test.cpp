/*
 * Drives Msg from the level flag through formatting and line splitting to the output, and checks
 * what arrives there. Most tests read the lines back through a TraceCapture; one reads the real
 * standard error. The level flags and the standard error switch are shared by the whole process,
 * so the fixture resets them around each test. The last tests call the line formatter and the
 * writer directly, without a level.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "sup/core/global_data.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"
#include "sup/trace/trace_sink.h"
#include "support/trace_capture.h"

namespace {

class MsgTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(SvcGetGlobalDataEx()->traceEnabled, 0, SYS_TRACE_LEVELS); }
  void TearDown() override {
    std::memset(SvcGetGlobalDataEx()->traceEnabled, 0, SYS_TRACE_LEVELS);
    TraceSetStderrOutput(1);
  }
};

// The text is formatted first and split afterwards, so one call can give several lines, each with
// the prefix of its level.
TEST_F(MsgTest, EachLineOfATextCarriesTheLevelName) {
  TraceCapture capture({MEMORY_INFO});
  Msg(MEMORY_INFO, "Live blocks: %lu\nPeak blocks: %lu", 3u, 7u);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].prefix, "MEMORY_INFO");
  EXPECT_EQ(lines[0].text, "Live blocks: 3");
  EXPECT_EQ(lines[1].prefix, "MEMORY_INFO");
  EXPECT_EQ(lines[1].text, "Peak blocks: 7");
}

// A tab becomes four spaces whatever its column: "one" ends at column 3 and "two" starts at 7. A
// run of line breaks counts as one, so no empty lines are written.
TEST_F(MsgTest, TabsWidenAndLineBreaksOfAnyKindSplit) {
  TraceCapture capture({CRITICAL});
  Msg(CRITICAL, "one\ttwo\r\nthree\n\n\rfour\n");
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"one    two", "three", "four"}));
}

TEST_F(MsgTest, LevelsOutsideTheTableOrDisabledWriteNothing) {
  TraceCapture capture({INIT});
  // The last flag is on, so a level past the table that was clamped to the last one would be
  // written and fail the test.
  SvcGetGlobalDataEx()->traceEnabled[SYS_TRACE_LEVELS - 1] = 1;
  for (uint32_t level : {500u, 2047u, 2048u, 3000u, 0xFFFFFFFFu, uint32_t(TIMER)})
    Msg(level, "level %lu", level);
  EXPECT_TRUE(capture.Lines().empty());
  Msg(INIT, "enabled");
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"enabled"}));
}

// Msg formats into 4096 bytes, which leaves 4095 characters and the terminator.
TEST_F(MsgTest, LongTextsAreCutToTheBuffer) {
  TraceCapture capture({CRITICAL});
  std::string longText(5000, 'x');
  Msg(CRITICAL, "%s", longText.c_str());
  auto texts = capture.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], std::string(4095, 'x'));
}

TEST_F(MsgTest, DefaultSinkWritesStampedLinesToStandardError) {
  SvcEnableMessage(CRITICAL);
  ::testing::internal::CaptureStderr();
  Msg(CRITICAL, "first\nsecond");
  std::string written = ::testing::internal::GetCapturedStderr();
  std::regex layout(
      "\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d 0x[0-9a-f]{7,} CRITICAL first\n"
      "\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d 0x[0-9a-f]{7,} CRITICAL second\n");
  EXPECT_TRUE(std::regex_match(written, layout)) << written;

  TraceSetStderrOutput(0);
  // With standard error off and no capture there is no output, so Msg returns before formatting. A
  // capture counts as output by itself, as the block below shows.
  EXPECT_EQ(TraceHasOutput(), 0u);
  ::testing::internal::CaptureStderr();
  Msg(CRITICAL, "silent");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  {
    TraceCapture capture;
    EXPECT_EQ(TraceHasOutput(), 1u);
    Msg(CRITICAL, "captured");
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"captured"}));
  }
}

TEST(TraceLine, LayoutOfOneFileLine) {
  char line[256];
  // 2620 is 0xa3c, padded to seven hex digits. A longer number is not cut: 0x12345678 keeps its
  // eight. An empty prefix still leaves both of its spaces.
  TraceFormatLine(line, sizeof line, 2620, "CRITICAL", "text");
  EXPECT_TRUE(std::regex_match(line, std::regex("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                "0x0000a3c CRITICAL text")))
      << line;
  TraceFormatLine(line, sizeof line, 0x12345678, "", "text");
  EXPECT_TRUE(std::regex_search(line, std::regex(" 0x12345678  text$"))) << line;
}

TEST(TraceLine, PrefixIsTrimmed) {
  TraceCapture capture;
  // Spaces and tabs go from both ends; the letter case stays.
  TraceWriteText(" \tSes \t", "a");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prefix, "Ses");
}

}  // namespace
