// The profile file engine: the line rules of the file, edits of the image
// and the commit that never loses the old file.
#include "sup++/config/y_profile_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/file_system.h"
#include "platform/win_path.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using TQ::YProfileContext;
using TQ::YString;

// Fails the commit's temporary file: its open (a read-only directory), or
// its writes once a number of bytes went through (a full disk).
class FailingCommit : public platform::FileSystemWrapper {
 public:
  FailingCommit() : FileSystemWrapper(platform::PosixFileSystem()) {}

  bool failOpen = false;
  bool failFlush = false;
  uint32_t bytesBeforeFull = 0xFFFFFFFF;

  uint32_t CreateFile(const std::string& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags, HANDLE* handle) override {
    const bool temporary = path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0;
    if (temporary && failOpen) return 5;  // ERROR_ACCESS_DENIED
    uint32_t status =
        FileSystemWrapper::CreateFile(path, access, share, disposition, flags, handle);
    std::lock_guard<std::mutex> lock(mutex_);
    if (status == 0 && temporary) temporaries_[*handle] = 0;
    return status;
  }
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = temporaries_.find(handle);
      if (it != temporaries_.end()) {
        if (it->second + length > bytesBeforeFull) {
          // Part of the text lands, then the disk is full.
          uint32_t part = bytesBeforeFull - it->second;
          FileSystemWrapper::WriteFile(handle, buffer, part, done);
          it->second += part;
          *done = part;
          return 112;  // ERROR_DISK_FULL
        }
        it->second += length;
      }
    }
    return FileSystemWrapper::WriteFile(handle, buffer, length, done);
  }
  uint32_t FlushFile(HANDLE handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failFlush && temporaries_.count(handle)) return 1117;  // ERROR_IO_DEVICE
    }
    return FileSystemWrapper::FlushFile(handle);
  }

 private:
  std::mutex mutex_;
  std::map<HANDLE, uint32_t> temporaries_;
};

class ProfileContextTest : public runtime_fixture::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    dir_ = fs::temp_directory_path() / ("profile_context_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SvcGetGlobalDataEx()->flags = 0;
  }
  void TearDown() override {
    platform::SetFiles(nullptr);
    SvcGetGlobalDataEx()->flags = 0;
    fs::remove_all(dir_);
    RuntimeTest::TearDown();
  }
  fs::path Host(const char* name = "test.ini") const { return dir_ / name; }
  YString Path(const char* name = "test.ini") const {
    return YString(platform::ToWindowsPath(Host(name).string()));
  }
  void Write(const std::string& text, const char* name = "test.ini") const {
    std::ofstream(Host(name), std::ios::binary) << text;
  }
  std::string Read(const char* name = "test.ini") const {
    std::ifstream in(Host(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Lines(YProfileContext& context) const {
    YProfileContext::Lines lines;
    context.GetLines(lines);
    return std::vector<std::string>(lines.begin(), lines.end());
  }

  fs::path dir_;
};

TEST_F(ProfileContextTest, LineRulesOfTheFile) {
  Write(
      "top=before\r\n"
      "  [Sec]\t\n"
      "key=value\n"
      "spaced =x\n"
      "opt\n"
      ";comment=c\n"
      "cut=abc ; comment\n"
      "esc=a\\;b\n"
      "path=C:\\dir;x\n"
      "path2=C:\\d;x;y\n"
      "blank= \t v \n"
      "onlycomment=;c\n"
      "[sec2]\n"
      "a=1\n"
      "b=2\n"
      "[SEC]\n"
      "dup=second\n"
      "[ Sec ]\n"
      "inner=blanks\n");
  YProfileContext context(Path(), false);
  struct {
    const char* section;
    const char* key;
    const char* expected;
  } const rows[] = {
      {"sec", "KEY", "value"},         // names without case; blanks around lines go
      {"Sec", "spaced", "dflt"},       // the blank belongs to the key
      {"sec", "spaced ", "x"},         //
      {"sec", "opt", "dflt"},          // an option has no value
      {"sec", ";comment", "c"},        // key lookups do not skip comments
      {"sec", "cut", "abc"},           // a comment ends the value
      {"sec", "esc", "a;b"},           // "\;" is a semicolon
      {"sec", "path", "C:\\dir;x"},    // a backslash escapes the next ";"
      {"sec", "path2", "C:\\d;x"},     // ... only that one
      {"sec", "blank", "v"},           // blanks and tabs around the value go
      {"sec", "onlycomment", "dflt"},  // nothing left: the default
      {"sec", "top", "dflt"},          // lines before the first header are in no section
      {"sec", "dup", "dflt"},          // only the first header of a name is looked up
      {"sec2", "b", "2"},              //
      {" Sec ", "inner", "blanks"},    // blanks inside brackets make another name
      {"missing", "key", "dflt"},      //
  };
  for (const auto& row : rows)
    EXPECT_EQ(context.GetString(row.section, row.key, "dflt"), row.expected)
        << row.section << "." << row.key;

  EXPECT_TRUE(context.IsOptionSet("sec", "opt"));
  EXPECT_FALSE(context.IsOptionSet("sec", "nothing"));
  EXPECT_EQ(Lines(context)[1], "[Sec]");

  YProfileContext::Lines lines;
  context.GetSectionLines("sec", "spaced", lines);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()),
            (std::vector<std::string>{"spaced =x"}));
  // Every header of the name; comments and blank lines skipped.
  context.GetSectionLines("sec", lines);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "key=value");
  EXPECT_EQ(lines.back(), "dup=second");
}

TEST_F(ProfileContextTest, EditsKeepEveryOtherLineInPlace) {
  Write("; head\n[a]\nx=1 ; note\n\n; tail of a\n[b]\ny=2\n");
  YProfileContext context(Path(), false);
  context.PutString("a", "x", "9");  // replaced in place, comment and all
  context.PutString("a", "k1", "1");
  context.PutString("a", "k2", "2");
  context.PutString("a", "k3", "");  // the key alone
  context.PutString("new", "n", "v");
  EXPECT_EQ(Lines(context),
            (std::vector<std::string>{"; head", "[a]", "k3", "k2=2", "k1=1", "x=9", "",
                                      "; tail of a", "[b]", "y=2", "", "[new]", "n=v"}));
  EXPECT_TRUE(context.IsOptionSet("a", "k3"));
  EXPECT_EQ(context.GetString("a", "k3", "dflt"), "dflt");

  context.DeleteSection("a");  // its comments and blank lines go with it
  context.DeleteKey("b", "y");
  context.DeleteKey("b", "absent");
  EXPECT_EQ(Lines(context), (std::vector<std::string>{"; head", "[b]", "", "[new]", "n=v"}));
  EXPECT_EQ(Thrown([&] { context.DeleteSection("a"); }).GetCcode(), 64u);
  EXPECT_EQ(Thrown([&] { context.DeleteLine(5); }).GetCcode(), 64u);
  context.DeleteLine(0);
  EXPECT_EQ(Lines(context).front(), "[b]");
}

TEST_F(ProfileContextTest, PartsThatWouldAddLinesAreRefusedAndSemicolonsRoundTrip) {
  YProfileContext context(Path(), true);
  struct {
    const char* section;
    const char* key;
    const char* value;
  } const refused[] = {
      {"s", "k", "a\nb"}, {"s", "k", "a\rb"}, {"s", "k=x", "v"},   {"s", "[k", "v"},
      {"s", ";k", "v"},   {"s]", "k", "v"},   {"s\n[t", "k", "v"}, {"s", "", "v"},
  };
  for (const auto& row : refused) {
    const TQ::YError error = Thrown([&] { context.PutString(row.section, row.key, row.value); });
    EXPECT_EQ(error.GetCcode(), 36u) << row.key << "=" << row.value;
  }
  EXPECT_TRUE(Lines(context).empty());

  context.PutString("s", "list", "a;b;\\;c");
  context.Commit();
  YProfileContext reread(Path(), false);
  EXPECT_EQ(reread.GetString("s", "list", ""), "a;b;\\;c");
}

TEST_F(ProfileContextTest, NumbersReadTheWholeValue) {
  Write("[n]\nhex=0x10\ndec=42\nbad=abc\nopt\n");
  YProfileContext context(Path(), false);
  EXPECT_EQ(context.GetNumber<uint32_t>("n", "hex", 7), 16u);
  EXPECT_EQ(context.GetNumber<uint16_t>("n", "dec", 7), 42u);
  EXPECT_EQ(context.GetNumber<uint64_t>("n", "missing", 7), 7u);
  EXPECT_EQ(Thrown([&] { context.GetNumber<uint32_t>("n", "bad", 7); }).GetCcode(), 176u);
  context.PutNumber<uint32_t>("n", "dec", 255, true);
  EXPECT_EQ(context.GetNumber<uint32_t>("n", "dec", 7), 255u);
}

TEST_F(ProfileContextTest, NextLineWalksTheKeyLinesOfOneSection) {
  Write("[a]\nx=1\n; c\n\ny=2\n[b]\nz=3\n");
  YProfileContext context(Path(), false);
  uint32_t id = context.FindSectionLineId("a");
  ASSERT_EQ(id, 0u);
  YString line;
  ASSERT_TRUE(context.GetNextLine(id, line));
  EXPECT_EQ(line, "x=1");
  ASSERT_TRUE(context.GetNextLine(id, line));
  EXPECT_EQ(line, "y=2");
  EXPECT_EQ(id, 4u);
  EXPECT_FALSE(context.GetNextLine(id, line));
  EXPECT_EQ(id, 4u);
  id = context.FindSectionKeyLineId("nothing", "x");
  EXPECT_EQ(id, YProfileContext::NO_LINE);
  EXPECT_FALSE(context.GetNextLine(id, line));
}

TEST_F(ProfileContextTest, CommitWritesCrLfCollapsesBlankRunsAndKeepsLongLines) {
  const std::string longLine = "big=" + std::string(40 * 1024, 'v');
  Write("; lead\n\n\n\n[s]\n" + longLine + "\nlast=1");
  {
    YProfileContext context(Path(), false);
    EXPECT_EQ(Lines(context).size(), 7u);  // blank lines inside the image stay
    EXPECT_EQ(context.GetString("s", "last", ""), "1");
    context.Commit();  // unchanged: nothing written
    EXPECT_EQ(Read(), "; lead\n\n\n\n[s]\n" + longLine + "\nlast=1");
    context.PutString("s", "new", "n");
    context.Commit();
  }
  EXPECT_EQ(Read(), "; lead\r\n\r\n[s]\r\nnew=n\r\n" + longLine + "\r\nlast=1\r\n");
  EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "test.ini");  // no leftovers
}

TEST_F(ProfileContextTest, EmptyImagesAndStandaloneProcesses) {
  {
    YProfileContext context(Path("none.ini"), false);
    context.DeleteKey("a", "b");  // a change, even though nothing was there
    EXPECT_TRUE(context.IsDirty());
    context.Commit();
    EXPECT_FALSE(fs::exists(Host("none.ini")));
  }
  Write("[a]\nb=1\n");
  {
    YProfileContext context(Path(), false);
    context.SetLines({});
    context.Commit();
    EXPECT_EQ(Read(), "");
  }
  // A standalone process keeps its changes in memory; the installer writes.
  Write("[a]\nb=1\n");
  SvcGetGlobalDataEx()->flags = SVC_INIT_STANDALONE;
  {
    YProfileContext context(Path(), false);
    context.PutString("a", "b", "2");
    EXPECT_FALSE(context.IsDirty());
    context.Commit();
    EXPECT_EQ(Read(), "[a]\nb=1\n");
    SvcGetGlobalDataEx()->flags = SVC_INIT_STANDALONE | SVC_INIT_INSTALLER;
    context.Commit();
    EXPECT_EQ(Read(), "[a]\r\nb=2\r\n");
  }
}

TEST_F(ProfileContextTest, FailedCommitLeavesTheOldFileByteIdentical) {
  const std::string old = "[a]\nb=1\n; keep me\n" + std::string(5000, ';') + "\n";
  FailingCommit failing;
  platform::SetFiles(&failing);
  struct {
    bool failOpen;
    uint32_t bytesBeforeFull;
    bool failFlush;
  } const rows[] = {{true, 0xFFFFFFFF, false},
                    {false, 0, false},
                    {false, 100, false},
                    {false, 0xFFFFFFFF, true}};  // all written, but not to disk
  for (const auto& row : rows) {
    Write(old);
    failing.failOpen = row.failOpen;
    failing.bytesBeforeFull = row.bytesBeforeFull;
    failing.failFlush = row.failFlush;
    YProfileContext context(Path(), false);
    context.PutString("a", "b", "2");
    TraceCapture trace({CRITICAL});
    const TQ::YError error = Thrown([&] { context.Commit(); });
    EXPECT_EQ(error.GetCcode(), 33u);
    EXPECT_EQ(uint32_t(error.GetMessageMask()), 400u);
    EXPECT_TRUE(trace.Contains("Failed to save changes to profile " + std::string(Path())));
    EXPECT_EQ(Read(), old) << row.failOpen << " " << row.bytesBeforeFull << " " << row.failFlush;
    uint32_t entries = 0;
    for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 1u);                           // the temporary file is gone
    EXPECT_EQ(context.GetString("a", "b", ""), "2");  // the image is unchanged
  }
}

// A configuration file readable by its owner only stays so through the
// replacement that a commit makes.
TEST_F(ProfileContextTest, CommitKeepsThePermissionBitsOfTheFile) {
  for (const fs::perms perms : {fs::perms::owner_read | fs::perms::owner_write,
                                fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read}) {
    Write("[a]\nb=1\n");
    fs::permissions(Host(), perms);
    YProfileContext context(Path(), false);
    context.PutString("a", "b", "2");
    context.Commit();
    EXPECT_EQ(Read(), "[a]\r\nb=2\r\n");
    EXPECT_EQ(fs::status(Host()).permissions(), perms);
  }
}

// Two images of one file, each committing its own edits: neither commit
// undoes the other's (the start-up image, open through the whole start,
// used to write back the configuration another image had just sealed).
TEST_F(ProfileContextTest, CommitsOfTwoImagesOfOneFileKeepEachOthersEdits) {
  Write("[node]\nguid=old\n[config]\npassword=clear\nkeep=1\ngone=1\n");
  YProfileContext early(Path(), false);
  YProfileContext late(Path(), false);
  early.PutString("node", "guid", "new");
  late.PutString("config", "password", "sealed");
  late.DeleteKey("config", "gone");
  late.Commit();
  early.Commit();
  EXPECT_EQ(Read(), "[node]\r\nguid=new\r\n[config]\r\npassword=sealed\r\nkeep=1\r\n");
  // The image that committed last now holds the other's edits too, and a
  // commit with nothing new writes nothing.
  EXPECT_EQ(early.GetString("config", "password", ""), "sealed");
  Write("[node]\nguid=other\n");
  early.Commit();
  EXPECT_EQ(Read(), "[node]\nguid=other\n");
  // A section the other image removed is not brought back by an edit of
  // a key elsewhere, and one this image removed stays removed.
  Write("[a]\nx=1\n[b]\ny=1\n");
  YProfileContext first(Path(), false);
  YProfileContext second(Path(), false);
  first.DeleteSection("a");
  first.Commit();
  second.PutString("b", "y", "2");
  second.DeleteLine(second.FindSectionKeyLineId("b", "y"));
  second.PutString("b", "z", "3");
  second.Commit();
  EXPECT_EQ(Read(), "[b]\r\nz=3\r\n");
}

}  // namespace
