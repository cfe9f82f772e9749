// The trace log: the file line layout, the item rules of each inserted
// type and modifier, the header and closing lines, rotation at open and by
// the size timer, installer and standalone modes, lines kept while there is
// no output, and Msg's way into the process-global logger.
#include "sup++/trace/y_log_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

// The rotation timer's body made callable. Outside the anonymous
// namespace: its name is the prefix of its lines.
class DrivenLog : public TQ::YLog {
 public:
  using YLog::RotateLogFiles;
  using YLog::YLog;
};

namespace {

namespace fs = std::filesystem;
using TQ::YLogPrefix;
using TQ::YLogTypes::ENDL;

// Starts the library once for the suite and gives each test a new numbered directory, so that the
// rotated files one test leaves cannot be found by another. The helpers read a log file back and
// pick lines by their prefix; a test therefore chooses prefixes that keep its own lines apart from
// the header and closing lines.
class LogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("y_log_base_test");
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string limit = "-configuration.rotateLogSize=1000";
    char* argv[] = {&program[0], &limit[0], nullptr};
    started_ = SvcInitialize(SVC_INIT_BASIC_SERVICES, 2, argv);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
    LibraryMachine::Remove();
  }

  void SetUp() override {
    // started_ begins as 1, so a start-up that never ran fails here as well as one that returned
    // an error.
    ASSERT_EQ(started_, 0u);
    dir_ = LibraryMachine::root() / "C" / ("logs_" + std::to_string(++counter_));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The Windows path of a file of this test's directory.
  std::string WinPath(const std::string& name) const {
    return platform::ToWindowsPath((dir_ / name).string());
  }
  fs::path HostPath(const std::string& name) const { return dir_ / name; }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(Read(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The texts of the file lines with this prefix, in order.
  static std::vector<std::string> TextsWithPrefix(const fs::path& path, const std::string& prefix) {
    std::vector<std::string> texts;
    // The spaces on both sides make the prefix match as a whole word: P1 does not find a line of
    // P10.
    const std::string marker = " " + prefix + " ";
    for (const std::string& line : Lines(path)) {
      size_t at = line.find(marker);
      if (at != std::string::npos) texts.push_back(line.substr(at + marker.size()));
    }
    return texts;
  }

  static std::string ThreadIdText() {
    char text[32];
    std::snprintf(text, sizeof text, "0x%07x", SvcGetCurrentThreadIdEx());
    return text;
  }

  // Runs body with the flags word changed, then puts it back.
  static void WithFlags(uint32_t add, const std::function<void()>& body) {
    // The reference changes the live word, so a log has to be opened inside body to meet the added
    // bits.
    uint32_t& flags = SvcGetGlobalDataEx()->flags;
    const uint32_t saved = flags;
    flags |= add;
    body();
    flags = saved;
  }

  static uint32_t started_;
  static uint32_t counter_;
  fs::path dir_;
};

uint32_t LogTest::started_ = 1;
uint32_t LogTest::counter_ = 0;

// The tab comes out as four spaces, and the CR LF pair ends the line once, with no empty line
// between. Each half carries its own full stamp.
TEST_F(LogTest, LineWithTabAndLineBreakGivesTwoStampedLines) {
  const fs::path file = HostPath("kttrace.txt");
  {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    ASSERT_TRUE(log.IsOpen());
    log << YLogPrefix(TQ::YString("Ses")) << "one\ttwo\r\nthree" << ENDL;
    // The closing line takes the thread's current prefix; moving it to "end" keeps it out of the
    // lines matched for Ses. The log closes at the end of the block, before the file is read.
    log << YLogPrefix(TQ::YString("end"));
  }
  const std::regex layout("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + ThreadIdText() +
                          " Ses (.*)");
  std::vector<std::string> texts;
  for (const std::string& line : Lines(file)) {
    std::smatch match;
    if (std::regex_match(line, match, layout)) texts.push_back(match[1]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one    two", "three"}));
}

TEST_F(LogTest, HeaderAndClosingLinesFrameTheFile) {
  const std::string path = WinPath("kttrace.txt");
  {
    TQ::YLogBase log{TQ::YString(path.c_str())};
    log << YLogPrefix(TQ::YString("Ses")) << "between" << ENDL;
  }
  const std::vector<std::string> header = TextsWithPrefix(HostPath("kttrace.txt"), "YLogBase:");
  const _tagSYSGLB* global = SvcGetGlobalDataEx();
  const _tagSYSOEM* brand = SvcGetOEMDataEx();
  ASSERT_GE(header.size(), 8u);
  EXPECT_EQ(header[0], "<!---Log opened: " + path);
  EXPECT_EQ(header[1].find('$'), std::string::npos) << header[1];
  EXPECT_NE(header[1].find(brand->productName), std::string::npos) << header[1];
  EXPECT_EQ(header[2], std::string("Application command line: ") + global->commandLine);
  EXPECT_EQ(header[3], brand->copyright);
  EXPECT_EQ(header[4], brand->osLicenceNotice);
  EXPECT_EQ(header[5], "OS Type     : " + std::to_string(global->osType));
  EXPECT_EQ(header[6], "OS Version  : " + std::to_string(global->osMajor) + "." +
                           std::to_string(global->osMinor));
  EXPECT_EQ(header[7], std::string("Node Name   : ") + global->nodeName);
  // The closing line carries the thread's current prefix.
  EXPECT_EQ(TextsWithPrefix(HostPath("kttrace.txt"), "Ses"),
            (std::vector<std::string>{"between", "Log closed---!>"}));
}

TEST_F(LogTest, ItemsFollowTheirTypeAndModifierRules) {
  using namespace TQ::YLogTypes;
  const unsigned char bytes[] = {65};
  // Each row writes one line under its own name, by which it is found again. The rows pin down
  // that a modifier serves one number (255 after HEX is 0xff, the next 255 decimal), that an int
  // prints as unsigned 32 bits, that integer sizes are cut to whole units while doubles keep a
  // fraction (1536 gives 1 KB or 1.5 KB), and that doubles are cut, not rounded: 1234.5678 gives
  // 1,234.56. An unknown modifier drops the 32-bit number after it.
  const struct {
    const char* name;
    std::function<void(TQ::YLogBase&)> write;
    std::string expected;
  } rows[] = {
      {"hex-once", [](TQ::YLogBase& l) { l << HEX << 255u << " " << 255u; }, "0xff 255"},
      {"int-negative", [](TQ::YLogBase& l) { l << -1; }, "4294967295"},
      {"count", [](TQ::YLogBase& l) { l << COUNT << 1234567u; }, "1,234,567"},
      {"size", [](TQ::YLogBase& l) { l << SIZE << 1536u; }, "1 KB"},
      {"errortext-64bit-is-decimal", [](TQ::YLogBase& l) { l << ERRORTEXT << uint64_t{36}; }, "36"},
      {"hex-64bit", [](TQ::YLogBase& l) { l << HEX << uint64_t{0x1F}; }, "0x1f"},
      {"unknown-modifier-32bit", [](TQ::YLogBase& l) { l << "a" << MODIFIER(9) << 5u << "b"; },
       "ab"},
      {"byte-as-number", [&](TQ::YLogBase& l) { l << bytes[0] << " " << HEX << bytes[0]; },
       "65 0x41"},
      {"qword",
       [](TQ::YLogBase& l) {
         l << COUNT << _tagQword{1000, 0};
       },
       "1,000"},
      {"bool", [](TQ::YLogBase& l) { l << true << false; }, "truefalse"},
      {"double-count", [](TQ::YLogBase& l) { l << COUNT << 1234.5678; }, "1,234.56"},
      {"double-size", [](TQ::YLogBase& l) { l << SIZE << 1536.0; }, "1.5 KB"},
      {"float-ignores-modifier", [](TQ::YLogBase& l) { l << COUNT << 1234.5f; }, "1234.5"},
      {"utf16", [](TQ::YLogBase& l) { l << u"wide \u00e9"; }, "wide \xc3\xa9"},
      {"width", [](TQ::YLogBase& l) { l << std::setw(6) << 42u << "|"; }, "    42|"},
      {"type", [](TQ::YLogBase& l) { l << typeid(TQ::YLog); }, "YLog:"},
      {"null-text", [](TQ::YLogBase& l) { l << "x" << static_cast<const char*>(nullptr); }, "x"},
  };
  {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    for (const auto& row : rows) {
      log << YLogPrefix(TQ::YString(row.name));
      row.write(log);
      log << ENDL;
    }
    // Without this the closing line would come under the last row's name and add a second text to
    // the one expected.
    log << YLogPrefix(TQ::YString("end"));
  }
  for (const auto& row : rows) {
    EXPECT_EQ(TextsWithPrefix(HostPath("kttrace.txt"), row.name),
              (std::vector<std::string>{row.expected}))
        << row.name;
  }
}

// Only the first line sets the prefix and LEFT; the second shows both carried over. In the third,
// RIGHT takes over from LEFT, so 9 in a width of 4 has three spaces before it.
TEST_F(LogTest, AlignmentStaysWithTheThreadAndLeftAfterRightAlignsRight) {
  using namespace TQ::YLogTypes;
  {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    log << YLogPrefix(TQ::YString("A")) << LEFT << std::setw(4) << 7u << "|" << ENDL;
    log << std::setw(4) << 8u << "|" << ENDL;
    log << RIGHT << std::setw(4) << 9u << "|" << ENDL;
  }
  EXPECT_EQ(TextsWithPrefix(HostPath("kttrace.txt"), "A"),
            (std::vector<std::string>{"7   |", "8   |", "   9|", "Log closed---!>"}));
}

// The dump discards the pending text and ends its lines without an ENDL, so "dropped" must not
// appear under the prefix. Three bytes come out as two lines, the first byte alone.
TEST_F(LogTest, ByteDumpReplacesTheLineAndEndsIt) {
  const unsigned char bytes[] = {1, 2, 3};
  {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    TQ::YHeapPtr<unsigned char> dump(bytes, 3);
    log << YLogPrefix(TQ::YString("D")) << "dropped" << dump;
  }
  EXPECT_EQ(TextsWithPrefix(HostPath("kttrace.txt"), "D"),
            (std::vector<std::string>{" 1 ", " 2  3 ", "Log closed---!>"}));
}

TEST_F(LogTest, ElevenOpensKeepNineGenerationsNewestFirst) {
  const std::string path = WinPath("kttrace.txt");
  TQ::YLogBase log;
  for (int generation = 1; generation <= 11; ++generation) {
    log.Open(TQ::YString(path.c_str()));
    log << YLogPrefix(TQ::YString("G")) << "generation " << generation << ENDL;
  }
  log.Close();
  EXPECT_EQ(TextsWithPrefix(HostPath("kttrace.txt"), "G").front(), "generation 11");
  // File n holds generation 11 - n: kttrace_1 has 10 and kttrace_9 has 2. Generation 1 has been
  // pushed out, since the live file and nine old ones hold ten of the eleven.
  for (int n = 1; n <= 9; ++n) {
    const fs::path rotated = HostPath("kttrace_" + std::to_string(n) + ".txt");
    ASSERT_TRUE(fs::exists(rotated)) << rotated;
    EXPECT_EQ(TextsWithPrefix(rotated, "G").front(), "generation " + std::to_string(11 - n));
  }
  EXPECT_FALSE(fs::exists(HostPath("kttrace_10.txt")));
  EXPECT_FALSE(fs::exists(HostPath("kttrace_0.txt")));
}

TEST_F(LogTest, PathShorterThanFourCharactersIsItsOwnBase) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  {
    TQ::YLogBase log{TQ::YString("abc")};
    // The constructor has opened abc already, so this second open is the one that rotates it. The
    // whole short name serves as the base, which gives abc_1.txt.
    log.Open();
  }
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(HostPath("abc")));
  EXPECT_TRUE(fs::exists(HostPath("abc_1.txt")));
}

// Old text gone and no kttrace_1.txt together show truncation rather than rotation; the header
// shows that the file was written anew.
TEST_F(LogTest, InstallerModeTruncatesWithoutRenaming) {
  { std::ofstream(HostPath("kttrace.txt")) << "old content\n"; }
  WithFlags(SVC_INIT_INSTALLER, [&] {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    EXPECT_TRUE(log.IsOpen());
  });
  EXPECT_EQ(Read(HostPath("kttrace.txt")).find("old content"), std::string::npos);
  EXPECT_NE(Read(HostPath("kttrace.txt")).find("<!---Log opened: "), std::string::npos);
  EXPECT_FALSE(fs::exists(HostPath("kttrace_1.txt")));
}

// The old file has to survive byte for byte: a standalone process neither truncates nor rotates
// it, and an inserted line must not reach it.
TEST_F(LogTest, StandaloneProcessOpensNoFile) {
  { std::ofstream(HostPath("kttrace.txt")) << "old content\n"; }
  WithFlags(SVC_INIT_STANDALONE, [&] {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    EXPECT_FALSE(log.IsOpen());
    log << "nowhere" << ENDL;
  });
  EXPECT_EQ(Read(HostPath("kttrace.txt")), "old content\n");
  EXPECT_FALSE(fs::exists(HostPath("kttrace_1.txt")));
}

TEST_F(LogTest, FailedOpenLeavesNoFileAndThrowsNothing) {
  TQ::YLogBase log;
  // The directory does not exist, so the open fails; this shows through IsOpen, not through an
  // exception, and the log still takes lines.
  EXPECT_NO_THROW(log.Open(TQ::YString(WinPath("missing\\kttrace.txt").c_str())));
  EXPECT_FALSE(log.IsOpen());
  EXPECT_NO_THROW(log << "kept" << ENDL);
}

TEST_F(LogTest, LinesWithoutOutputWaitApartAndBounded) {
  TQ::YLogBase log;
  log << YLogPrefix(TQ::YString("W")) << "first" << ENDL << "second" << ENDL;
  log.Open(TQ::YString(WinPath("kttrace.txt").c_str()));
  log.Close();
  // They join the thread's next line (the header's first) as lines of
  // their own.
  const std::vector<std::string> texts = TextsWithPrefix(HostPath("kttrace.txt"), "YLogBase:");
  // Two held lines and at least one header line. The held ones were inserted under W but are
  // written under the header's prefix, because they take the prefix of the line they join.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "first");
  EXPECT_EQ(texts[1], "second");

  // Far more than the bound: the newest lines stay, whole.
  TQ::YLogBase quiet;
  const std::string filler(90, 'x');
  // Each line has at least 97 characters (5 for the word and space, 1 digit, 1 space, 90 of
  // filler), so this many come to nearly twice HELD_LIMIT and force old text out.
  const int count = 2 * TQ::YLogCtx::HELD_LIMIT / 100;
  for (int i = 0; i < count; ++i) quiet << "line " << i << " " << filler.c_str() << ENDL;
  EXPECT_LE(quiet.GetThreadSpecificContext().Line().size(), TQ::YLogCtx::HELD_LIMIT);
  quiet.Open(TQ::YString(WinPath("quiet.txt").c_str()));
  quiet.Close();
  const std::string text = Read(HostPath("quiet.txt"));
  EXPECT_NE(text.find("line " + std::to_string(count - 1) + " "), std::string::npos);
  EXPECT_EQ(text.find("line 0 "), std::string::npos);
  for (const std::string& line : TextsWithPrefix(HostPath("quiet.txt"), "YLogBase:")) {
    if (line.compare(0, 5, "line ") == 0) EXPECT_EQ(line.substr(line.size() - 90), filler);
  }
}

// The text "held" was inserted before there was any output, so it appears ahead of the new line.
// Neither carries the date, thread id or prefix, while the tab still becomes four spaces.
TEST_F(LogTest, ConsoleOutputEchoesLinesWithoutStamp) {
  TQ::YLogBase log;
  log << YLogPrefix(TQ::YString("C")) << "held" << ENDL;
  testing::internal::CaptureStdout();
  log.SetConsoleOutput(true);
  log << "a\tb" << ENDL;
  log.SetConsoleOutput(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "held\na    b\n");
}

TEST_F(LogTest, ThreadsWriteWholeLinesWithTheirOwnPrefixes) {
  const int kThreads = 4;
  const int kLines = 100;
  {
    TQ::YLogBase log{TQ::YString(WinPath("kttrace.txt").c_str())};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        log << YLogPrefix(TQ::YString(("P" + std::to_string(t)).c_str()));
        for (int i = 0; i < kLines; ++i) log << "thread " << t << " line " << i << ENDL;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> texts =
        TextsWithPrefix(HostPath("kttrace.txt"), "P" + std::to_string(t));
    // Exactly 100 are expected: the closing line belongs to the main thread, which never took a P
    // prefix. Threads may interleave in the file, but each one's lines keep their order.
    ASSERT_EQ(texts.size(), size_t(kLines)) << t;
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(texts[i], "thread " + std::to_string(t) + " line " + std::to_string(i));
  }
}

// The process-global logger, made by start-up, takes Msg's lines.
class GlobalLogTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    global_ = SvcGetGlobalLogger();
    ASSERT_NE(global_, nullptr);
    savedPath_ = global_->GetPath();
    global_->Open(TQ::YString(WinPath("kttrace.txt").c_str()));
  }
  void TearDown() override {
    // Reopening the former path first makes the logger let go of the file in dir_ before
    // LogTest::TearDown removes the directory.
    global_->Open(savedPath_);
    LogTest::TearDown();
  }

  TQ::YLogBase* global_ = nullptr;
  TQ::YString savedPath_;
};

TEST_F(GlobalLogTest, MsgWritesEachLineWithTheLevelNameAndLeavesItAsPrefix) {
  // Msg's output for this level hangs on the switch, so it is turned on for the one call and then
  // put back for later tests.
  uint8_t& flag = SvcGetGlobalDataEx()->traceEnabled[MEMORY_INFO];
  const uint8_t saved = flag;
  flag = 1;
  Msg(MEMORY_INFO, "usage %lu\nsecond line", 12u);
  flag = saved;
  *global_ << "class line" << ENDL;
  // The text "class line" was inserted without a prefix and takes the one Msg left on the thread.
  // No closing line is expected, because the logger is still open.
  EXPECT_EQ(TextsWithPrefix(HostPath("kttrace.txt"), "MEMORY_INFO"),
            (std::vector<std::string>{"usage 12", "second line", "class line"}));
}

TEST_F(GlobalLogTest, TimerRunRotatesOnlyAFileAboveTheLimit) {
  DrivenLog timer;
  // The closed logger keeps its path; the file is exactly at the limit.
  global_->Close();
  { std::ofstream(HostPath("kttrace.txt"), std::ios::trunc) << std::string(1000, 'y'); }
  // The run looks at the global logger's file, not at one of the timer's own: 1000 bytes equal the
  // limit, so nothing moves and the closed logger stays closed.
  timer.RotateLogFiles();
  EXPECT_FALSE(global_->IsOpen());
  EXPECT_FALSE(fs::exists(HostPath("kttrace_1.txt")));

  { std::ofstream(HostPath("kttrace.txt"), std::ios::app) << "z"; }
  // 1001 bytes are above the limit: the file becomes kttrace_1.txt whole, and the logger opens a
  // new one with a fresh header.
  timer.RotateLogFiles();
  EXPECT_TRUE(global_->IsOpen());
  ASSERT_TRUE(fs::exists(HostPath("kttrace_1.txt")));
  EXPECT_EQ(fs::file_size(HostPath("kttrace_1.txt")), 1001u);
  EXPECT_NE(Read(HostPath("kttrace.txt")).find("<!---Log opened: "), std::string::npos);
}

TEST_F(GlobalLogTest, TimerRunThatCannotReadTheSizeTracesAndGoesOn) {
  // The failure is traced to the log whose timer body runs, so that log needs a file of its own;
  // the global logger's path lies in a directory that does not exist.
  DrivenLog timer{TQ::YString(WinPath("timer.txt").c_str())};
  global_->Open(TQ::YString(WinPath("missing\\kttrace.txt").c_str()));
  EXPECT_NO_THROW(timer.RotateLogFiles());
  timer.Close();
  const std::vector<std::string> texts = TextsWithPrefix(HostPath("timer.txt"), "DrivenLog:");
  bool traced = false;
  for (const std::string& text : texts) traced |= text.rfind("Cannot rotate log files ", 0) == 0;
  EXPECT_TRUE(traced);
}

}  // namespace
