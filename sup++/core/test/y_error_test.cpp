// The class layer's error: mapping of its three kinds of code, the summary
// text, copies, information, drivers, the raise helpers and the dump trigger.
#include "sup++/core/y_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup++/service/y_driver.h"
#include "sup/core/startup.h"
#include "sup/osd/osd_startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/trace_level.h"

namespace {

namespace fs = std::filesystem;

// The folder part and the missing extension matter to the dump tests: the trigger compares just
// the last component, YTest, with the configured source name.
const char kFile[] = "sup++\\YTest";
const char kFunction[] = "TQ::YTest::Run";

// The library's Basic Services with the staged message catalogues, so that
// status codes have their texts.
class ErrorTest : public ::testing::Test {
 protected:
  // Prepares one library instance for the whole suite. The process id in the directory name keeps
  // test processes that run at the same time out of each other's files. KT_MACHINE has to be set
  // before ReloadMachine, so that the reload can see the new root.
  static void SetUpTestSuite() {
    machine_ = fs::temp_directory_path() / ("y_error_test_" + std::to_string(getpid()));
    fs::create_directories(machine_ / "C");
    setenv("KT_MACHINE", machine_.c_str(), 1);
    platform::ReloadMachine();
    // Replaces the start-up pause with a plain yield that ignores the requested time, so waits
    // that go through this hook do not slow the suite.
    OsdSetStartupPause([](uint32_t) { std::this_thread::yield(); });
    started_ = LibraryMachine::Start(SVC_INIT_BASIC_SERVICES);
    // The catalogues are loaded only after a successful start. Otherwise loaded_ keeps its initial
    // 1 and SetUp fails every test instead of letting it run without texts.
    if (started_ == 0)
      loaded_ = SvcSetResourceDirPath(platform::ToWindowsPath(KT_STAGE_DIR "/resource").c_str());
  }

  static void TearDownTestSuite() {
    // Only catalogues that were loaded are unloaded, and this happens while the library is still
    // up.
    if (loaded_ == 0) {
      SvcUnloadMessage(41);
      SvcUnloadMessage(40);
    }
    SvcDeinitialize(SVC_INIT_BASIC_SERVICES);
    OsdSetStartupPause(nullptr);
    std::error_code ignored;
    // The overload with an error code does not throw, so a leftover file cannot turn the clean-up
    // into a failure.
    fs::remove_all(machine_, ignored);
  }

  // Reports a failed suite start in each test. A fatal assertion in SetUp keeps the test body from
  // running, so the bodies may rely on the library and its texts.
  void SetUp() override {
    ASSERT_EQ(started_, 0u);
    ASSERT_EQ(loaded_, 0u);
    ASSERT_NE(SvcGetErrorMessage(36)[0], '*') << "error texts not loaded";
  }

  static TQ::YError Make(uint32_t code, uint32_t kind, uint32_t line = 12) {
    return TQ::YError(CRITICAL, code, kind, line, kFile, kFunction, nullptr);
  }

  static fs::path machine_;
  static uint32_t started_;
  static uint32_t loaded_;
};

fs::path ErrorTest::machine_;
// Both results begin as 1, a failure, and become 0 only when the step behind them has run and
// succeeded.
uint32_t ErrorTest::started_ = 1;
uint32_t ErrorTest::loaded_ = 1;

TEST_F(ErrorTest, EachKindOfCodeMapsToAStatusAndText) {
  // Code 9 shares the text of message 0x28004C. Comparing the two first proves that the row for
  // code 9 below checks this shared text and not an accidental one.
  const std::string generic = SvcGetErrorMessage(9);  // no text of its own
  ASSERT_EQ(generic, SvcGetMessagePtr(0x28004C));
  // Kind 0 keeps its code. Kind 2 is looked up: 5 becomes 99, while 0x4711 has no row and ends at
  // 122. Kind 1 is an HRESULT: 0x80070005 carries facility 7, so it is unwrapped to its low 16
  // bits, 5, and from then on reported as kind 2 with original code 5. 0x80004005 has another
  // facility, so it keeps kind 1 and its full value and maps to 122.
  const struct {
    uint32_t kind;
    uint32_t code;
    uint32_t mapped;
    uint32_t kindAfter;
    uint32_t originalAfter;
    std::string description;
  } rows[] = {
      {0, 36, 36, 0, 36, SvcGetErrorMessage(36)},
      {0, 9, 9, 0, 9, generic},
      {2, 5, 99, 2, 5, "Access is denied.  "},  // line breaks become blanks
      {2, 3, 15, 2, 3, "The system cannot find the path specified.  "},
      {2, 0, 0, 2, 0, "The operation completed successfully.  "},
      {2, 0x4711, 122, 2, 0x4711, ""},  // neither a text nor a row
      {1, 0x80070005, 99, 2, 5, "Access is denied.  "},
      {1, 0x80070002, 16, 2, 2, "The system cannot find the file specified.  "},
      {1, 0x80004005, 122, 1, 0x80004005, SvcGetErrorMessage(122)},
      {7, 5, 0, 7, 5, ""},  // an unknown kind is not mapped
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + "/" + std::to_string(row.code));
    TQ::YError error = Make(row.code, row.kind);
    EXPECT_EQ(error.GetCcode(), row.mapped);
    EXPECT_EQ(error.GetType(), row.kindAfter);
    EXPECT_EQ(error.GetOriginalCcode(), row.originalAfter);
    EXPECT_EQ(error.GetDescription(), row.description);
    // Being set does not depend on the code. The rows that map to 0 expect true as well, so a
    // caller cannot read this flag as "the mapped code is not zero".
    EXPECT_TRUE(error.IsErrorSet());
  }
}

TEST_F(ErrorTest, SummaryNamesCodesLocationAndDescription) {
  // The original code is printed in decimal and as eight lower-case hex digits, after any
  // unwrapping: 0x80070005 shows as 5, but 0x8000FFFF stays whole as 2147549183. The location is
  // function, file and line, joined by colons.
  const struct {
    uint32_t kind;
    uint32_t code;
    std::string summary;
  } rows[] = {
      {0, 36,
       "Exception - Original: 36 - 0x00000024 Mapped:36 Location:TQ::YTest::Run:sup++\\YTest:12 "
       "Description:'" +
           std::string(SvcGetErrorMessage(36)) + "'"},
      {1, 0x80070005,
       "Exception - Original: 5 - 0x00000005 Mapped:99 Location:TQ::YTest::Run:sup++\\YTest:12 "
       "Description:'Access is denied.  '"},
      {1, 0x8000FFFF,
       "Exception - Original: 2147549183 - 0x8000ffff Mapped:122 "
       "Location:TQ::YTest::Run:sup++\\YTest:12 Description:'" +
           std::string(SvcGetErrorMessage(122)) + "'"},
  };
  for (const auto& row : rows) {
    TQ::YError error = Make(row.code, row.kind);
    EXPECT_EQ(std::string(error.GetSummary()), row.summary);
    EXPECT_STREQ(error.what(), row.summary.c_str());
  }

  // No file or function: empty fields.
  TQ::YError bare(CRITICAL, 14, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(bare.GetSummary()),
            "Exception - Original: 14 - 0x0000000e Mapped:14 Location:::0 Description:'" +
                std::string(SvcGetErrorMessage(14)) + "'");
}

TEST_F(ErrorTest, WhatIsCachedAndCarriesInformationSetBeforeIt) {
  TQ::YError error = Make(36, 0);
  // The information is set before the first call of what(), because that call builds the text
  // which later calls return.
  error.SetInfo(TQ::YVariant("C:\\data\\file.txt"));
  const std::string first = error.what();
  EXPECT_NE(first.find("'\nInfo: C:\\data\\file.txt"), std::string::npos) << first;
  // This compares two char pointers, not their text, so it demands that both calls return the same
  // buffer. The next line compares the content.
  EXPECT_EQ(error.what(), error.what());
  EXPECT_EQ(first, error.what());

  // Empty information adds no line; an unset variant neither.
  TQ::YError emptyInfo = Make(36, 0);
  emptyInfo.SetInfo(TQ::YVariant(""));
  EXPECT_EQ(std::string(emptyInfo.what()).find("Info:"), std::string::npos);
  TQ::YError numberInfo = Make(36, 0);
  // A numeric variant is written in decimal, so the information need not be a string.
  numberInfo.SetInfo(TQ::YVariant(uint32_t(5)));
  EXPECT_NE(std::string(numberInfo.what()).find("\nInfo: 5"), std::string::npos);
}

// A derived error that carries a stack trace, as a subclass may fill it.
class TracedError : public TQ::YError {
 public:
  // The trace is filled in after the base constructor has run. It can still reach the summary
  // because the summary is put together later, when it is asked for.
  TracedError() : TQ::YError(CRITICAL, 36, 0, 1, kFile, kFunction, nullptr) {
    m_stackTrace = "[0] frame\n";
  }
};

TEST_F(ErrorTest, StackTraceFollowsTheSummaryLineAndTravelsWithCopies) {
  TracedError traced;
  traced.SetInfo(TQ::YVariant("extra"));
  const std::string summary(traced.GetSummary());
  // The blank line comes from two line breaks in a row: the trace ends with its own, and the
  // information part starts with another.
  EXPECT_NE(summary.find("'\nStack trace: \n[0] frame\n\nInfo: extra"), std::string::npos)
      << summary;
  // Copying into a plain YError slices off the derived class. The trace survives because
  // TracedError only fills an inherited member and declares none itself.
  TQ::YError copy(traced);
  EXPECT_EQ(std::string(copy.GetSummary()), summary);
}

TEST_F(ErrorTest, CallStackListsFramesOfThisThread) {
  // The temporary error lives until the end of this statement, so the trace must be copied into a
  // string here before it is examined.
  const std::string trace(Make(36, 0).GetStackTrace());
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for the prefix.
  EXPECT_EQ(trace.rfind("[0] ", 0), 0u) << trace;
  EXPECT_NE(trace.find("TQ::YError::GetStackTrace"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ktwinsup.so"), std::string::npos) << trace;
}

TEST_F(ErrorTest, AssigningACodeTurnsTheErrorBackIntoThatCode) {
  // Starts from an unwrapped HRESULT with file, line and information, so that each field checked
  // below has something to lose.
  TQ::YError error = Make(0x80070005, 1);
  error.SetInfo(TQ::YVariant("info"));
  // Assigning a number discards the location, the information and the kind, and takes the number
  // as a code of kind 0. The result is not "set" although GetCcode returns 36, so code that tests
  // only IsErrorSet would overlook it.
  error = 36u;
  EXPECT_FALSE(error.IsErrorSet());
  EXPECT_STREQ(error.GetFile(), "");
  EXPECT_STREQ(error.GetFunction(), "");
  EXPECT_EQ(error.GetLine(), 0u);
  EXPECT_FALSE(error.GetInfo().IsSet());
  EXPECT_EQ(error.GetType(), 0u);
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_STREQ(error.GetDescription(), SvcGetErrorMessage(36));

  // A default error is empty and maps to success.
  TQ::YError empty;
  EXPECT_FALSE(empty.IsErrorSet());
  EXPECT_EQ(empty.GetCcode(), 0u);
}

// File, function and description each hold at most 511 bytes, and a cut may not split a UTF-8
// character.
TEST_F(ErrorTest, LongTextsAreCutOnACharacterBoundary) {
  std::string twoByte;
  for (int i = 0; i < 300; ++i) twoByte += "\xC3\xA9";  // 600 bytes
  const std::string threeByte = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\xE2\x82\xAC";  // 600 bytes
    return text;
  }();
  // All three texts are 600 bytes long. The two-byte text is cut to 510 bytes, or 255 characters,
  // and the three-byte text also to 510, or 170 characters, since byte 511 would begin a character
  // that does not fit. Plain ASCII can fill all 511. The bounds below admit 509 to 511.
  for (const std::string& text : {twoByte, threeByte, std::string(600, 'a')}) {
    TQ::YError error(CRITICAL, 36, 0, 1, text.c_str(), text.c_str(), nullptr);
    error.SetDescription(text.c_str());
    for (const char* stored : {error.GetDescription(), error.GetFile(), error.GetFunction()}) {
      const size_t length = std::strlen(stored);
      EXPECT_LE(length, 511u);
      EXPECT_GT(length, 508u);
      // The stored text must be an unchanged beginning of the input, so nothing may be replaced or
      // appended at the cut.
      EXPECT_EQ(text.compare(0, length, stored), 0);
      EXPECT_EQ(Utf8Valid(stored), 1u);
    }
  }
  // The ANSI copy holds the same characters in the code page: one byte each.
  TQ::YError error = Make(36, 0);
  error.SetDescription(twoByte.c_str());
  // The 510 bytes that were kept are 255 characters, and each becomes the single byte E9.
  EXPECT_EQ(std::string(error.GetAnsiDescription()), std::string(255, '\xE9'));
}

TEST_F(ErrorTest, CopiesCarryEveryField) {
  // Declared before the errors, so it is destroyed after them. They hold its address, and the
  // copies are expected to hold that same address and not a driver of their own.
  TQ::YDriver driver(0, 1, "tst", "Test driver", "", "");
  TQ::YError source = Make(0x80070005, 1, 77);
  source.SetDriver(&driver);
  source.SetInfo(TQ::YVariant("info"));
  source.SetDescription("described \xC3\xA9");
  source.SetMessageMask(SUP_EXC);
  // Overrides the mapped code alone. The error had been unwrapped from 0x80070005 to kind 2 and
  // original code 5, and the copies must show those two next to 555.
  source.SetCcode(555);
  // Calling what() before the copies are made means they are taken from an error whose text has
  // already been built.
  const std::string summary = source.what();

  TQ::YError copied(source);
  TQ::YError assigned;
  // The target is an empty error, so each field checked below must have come from the assignment.
  assigned = source;
  assigned = assigned;  // self-assignment keeps it whole
  for (const TQ::YError* error : {&copied, &assigned}) {
    EXPECT_STREQ(error->GetFile(), kFile);
    EXPECT_STREQ(error->GetFunction(), kFunction);
    EXPECT_EQ(error->GetLine(), 77u);
    EXPECT_EQ(error->GetMessageMask(), SUP_EXC);
    EXPECT_TRUE(error->IsErrorSet());
    EXPECT_EQ(error->GetType(), 2u);
    EXPECT_EQ(error->GetOriginalCcode(), 5u);
    EXPECT_EQ(error->GetCcode(), 555u);
    EXPECT_STREQ(error->GetDescription(), "described \xC3\xA9");
    EXPECT_STREQ(error->GetAnsiDescription(), "described \xE9");
    EXPECT_TRUE(error->GetInfo() == "info");
    EXPECT_EQ(error->GetDriver(), &driver);
    EXPECT_EQ(std::string(error->what()), summary);
  }
}

// A driver that gives every error its own code and text.
class MappingDriver : public TQ::YDriver {
 public:
  MappingDriver() : TQ::YDriver(0, 1, "map", "Mapping driver", "", "") {}
  void MapError(TQ::YErrorBase* error) const override {
    ++calls;
    error->MapError();  // already mapped: returns at once
    // Runs after the error's own mapping, so this code and the text below replace what that
    // mapping stored.
    error->SetCcode(3054);
    error->SetDescription("Driver text");
  }
  // Mutable because MapError is const and still has to count its calls.
  mutable int calls = 0;
};

TEST_F(ErrorTest, AttachedDriverReplacesTheMapping) {
  MappingDriver driver;
  TQ::YError error(CRITICAL, 0x80070005, 1, 5, kFile, kFunction, &driver);
  EXPECT_EQ(error.GetCcode(), 3054u);
  EXPECT_STREQ(error.GetDescription(), "Driver text");
  EXPECT_STREQ(error.GetAnsiDescription(), "Driver text");
  EXPECT_NE(std::string(error.what()).find("Mapped:3054"), std::string::npos);
  // The getters and what() have run by now, so a count of 1 shows that reading an error does not
  // ask the driver again.
  EXPECT_EQ(driver.calls, 1);

  // The default driver leaves the error's own mapping.
  TQ::YDriver plain(0, 1, "plain", "Plain driver", "", "");
  EXPECT_EQ(TQ::YError(CRITICAL, 5, 2, 5, kFile, kFunction, &plain).GetCcode(), 99u);
}

TEST_F(ErrorTest, RaiseTracesTheSummaryAtItsLevelAndThrows) {
  // Captures exactly the two levels used here, so a message raised at either of them would be
  // seen.
  TraceCapture trace({SUP_EXC, CRITICAL});
  std::string caught;
  try {
    // Must throw. If it returned, caught would stay empty and the assertion after the handler
    // would fail. Catching std::exception also shows that callers can handle these errors without
    // knowing the class.
    TQ::YRaiseInfo(SUP_EXC, 176, 0, 40, kFile, kFunction, "12abc");
  } catch (const std::exception& error) {
    caught = error.what();
  }
  ASSERT_FALSE(caught.empty());
  EXPECT_NE(caught.find("\nInfo: 12abc"), std::string::npos);
  // One trace call; its line break makes two lines.
  const std::vector<TraceCapture::Line> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].prefix, "SUP_EXC");
  EXPECT_EQ(lines[0].text + "\n" + lines[1].text, caught);

  trace.Clear();
  // The silent helper throws without tracing and YRaise adds one line, as it has no information
  // that would break the text. The single line counted below is therefore YRaise's alone.
  EXPECT_THROW(TQ::YThrowSilent(CRITICAL, 14, 0, 0, nullptr, nullptr), TQ::YError);
  EXPECT_THROW(TQ::YRaise(CRITICAL, 36, 0, 1, kFile, kFunction), TQ::YErrorBase);
  EXPECT_EQ(trace.Lines().size(), 1u);
}

// The dump settings belong to the process and not to an error, so each test starts from neutral
// values and puts them back afterwards.
class DumpTriggerTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    dumpPath_ = platform::ToWindowsPath((machine_ / "error.dmp").string());
    SvcSetDumpFilePath(dumpPath_.c_str());
    SvcSetDumpLineNumber(0);
    SvcSetDumpSourceFilename(nullptr);
    SvcSetDumpOnce(0);
  }
  void TearDown() override {
    // Code 0 disarms the trigger. Without this, later tests that make an error 36 would write
    // dumps too.
    SvcSetDumpCCodeNumber(0);
    SvcSetDumpOnce(0);
    SvcSetDumpSourceFilename(nullptr);
    SvcSetDumpLineNumber(0);
    SvcSetDumpFilePath(nullptr);
  }

  // Dumps written while making the errors, by their trace lines.
  static size_t Dumps(const TraceCapture& trace) {
    size_t count = 0;
    for (const std::string& text : trace.Texts())
      if (text.rfind("SvcCreateDump called with path = ", 0) == 0) ++count;
    return count;
  }

  std::string dumpPath_;
};

TEST_F(DumpTriggerTest, DumpOnceWritesOnlyTheFirstMatchingError) {
  TraceCapture trace({CRITICAL});
  SvcSetDumpCCodeNumber(36);
  SvcSetDumpOnce(1);
  // Building the error is enough to trigger the dump; nothing has to be thrown or read.
  Make(36, 0);
  Make(36, 0);
  EXPECT_EQ(Dumps(trace), 1u);
  // The first dump sets the watched code back to 0, which is why the second error 36 no longer
  // matches.
  EXPECT_EQ(SvcGetDumpCCodeNumber(), 0u);
  EXPECT_TRUE(trace.Contains("SvcCreateDump called with path = " + dumpPath_));
  EXPECT_TRUE(fs::exists(machine_ / "error.dmp"));
}

TEST_F(DumpTriggerTest, EveryMatchingErrorDumpsWithoutDumpOnce) {
  TraceCapture trace({CRITICAL});
  SvcSetDumpCCodeNumber(36);
  Make(36, 0);
  TQ::YError second = Make(36, 0);
  TQ::YError copy(second);  // a copy does not dump again
  Make(37, 0);
  // Two errors with code 36 give two dumps. The copy and code 37 add none, and the watched code
  // stays armed.
  EXPECT_EQ(Dumps(trace), 2u);
  EXPECT_EQ(SvcGetDumpCCodeNumber(), 36u);
}

TEST_F(DumpTriggerTest, SourceNameAndLineMustMatch) {
  // The watched code and the error's code come from the same column and the error's line is always
  // 12, so the source name and the line decide each row, except in the last one, where the code is
  // 0.
  const struct {
    const char* source;
    uint32_t line;
    const char* file;
    uint32_t code;
    size_t dumps;
  } rows[] = {
      {"ytest", 0, "sup++\\YTest", 36, 1},         // case does not matter
      {"YTest", 12, "sup++\\YTest", 36, 1},        // and the line matches
      {"YTest", 13, "sup++\\YTest", 36, 0},        // another line
      {"YTes", 0, "sup++\\YTest", 36, 0},          // the whole name counts
      {"sup++\\YTest", 0, "sup++\\YTest", 36, 0},  // the last component only
      {"YTest", 0, "YTest", 36, 1},                // a file without folders
      {"", 0, nullptr, 36, 1},                     // no source configured
      {"", 0, kFile, 0, 0},                        // code 0 never dumps
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.source) + " " + std::to_string(row.line));
    // A new capture for each row keeps the dumps of earlier rows out of the count.
    TraceCapture trace({CRITICAL});
    SvcSetDumpCCodeNumber(row.code);
    SvcSetDumpSourceFilename(row.source);
    SvcSetDumpLineNumber(row.line);
    TQ::YError(CRITICAL, row.code, 0, 12, row.file, kFunction, nullptr);
    EXPECT_EQ(Dumps(trace), row.dumps);
  }
}

}  // namespace
