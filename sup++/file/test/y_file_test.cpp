// The file classes on a started library: opening, sequential and
// positioned transfers, the errors they throw, and the static helpers.
#include "sup++/file/y_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "sup++/core/y_error.h"
#include "sup++/test/support/live_objects.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/test/support/library_machine.h"

namespace {

namespace fs = std::filesystem;
using TQ::YFile;
using TQ::YFileBase;

// Exercises the file classes on real files and checks the results from outside them. The library
// starts once for the suite, while SetUp rebuilds the directory with the 25-byte file "data"
// before each test. Path names a file the way the library expects it and Host names the same file
// for the standard streams, so what the classes wrote is read back through Content without using
// them. Failing calls go through Thrown, which hands back the YError for its code, level and
// function to be compared. Live objects are counted around each test body, so an object left
// behind fails its test.
class YFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("y_file_test");
    ASSERT_EQ(LibraryMachine::Start(kFlags), SVC_OK);
    // The first FILE handle makes its table's bucket, which lives on.
    uint64_t handle = 0;
    ASSERT_EQ(SvcOpenFile(0, "C:\\warm-up", 2159, &handle), SVC_OK);
    SvcCloseFile(handle);
  }
  // The library is shut down with the flags it was started with, and before the directory tree
  // under it is removed.
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    fs::remove_all(Host(""));
    fs::create_directories(Host(""));
    std::ofstream(Host("data"), std::ios::binary) << "0123456789abcdefghijKLMNO";
    // The baseline is taken last, and TearDown compares after the test body has returned, so YFile
    // objects local to a test are already destroyed by then.
    live_.Take();
  }
  void TearDown() override { live_.ExpectNoneLeft(); }

  static fs::path Host(const std::string& relative) {
    return LibraryMachine::root() / "C" / "files" / relative;
  }
  static std::string Path(const std::string& relative) { return "C:\\files\\" + relative; }
  // A file that can't be opened reads as an empty string, so comparing with a non-empty text also
  // proves the file exists.
  static std::string Content(const std::string& relative) {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  LiveObjects live_;
};

TEST_F(YFileTest, SequentialAndPositionedTransfers) {
  // The offset moves with the sequential calls: 0, then 10, then 20, then 25 at the end of the 25
  // bytes.
  YFile file(Path("data"), 13);
  char buffer[16] = {};
  file.Read(10, buffer);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  file.Read(10, buffer);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  EXPECT_EQ(file.GetOffset(), 20u);
  // Near the end the count read is what the offset moves by.
  EXPECT_EQ(file.ReadEx(10, buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "KLMNO");
  EXPECT_EQ(file.GetOffset(), 25u);
  EXPECT_EQ(file.ReadEx(10, buffer), 0u);
  // An exact read past the end is a short read.
  EXPECT_EQ(Thrown([&] { file.Read(10, buffer); }).GetCcode(), 18u);
  EXPECT_EQ(file.GetOffset(), 25u);
  // Without a buffer the bytes land at the start of the file's own buffer.
  EXPECT_EQ(file.ReadEx(uint64_t{2}, 3, nullptr), 3u);
  // The size must be checked before the block is read as characters, and a failure here leaves the
  // test instead of reading past the buffer.
  ASSERT_GE(file.GetBuffer().Size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetBlock()), 3), "234");
  // This result is shorter than the one before and replaces it from the start of the buffer, so
  // only the first two bytes are compared.
  file.Read(uint64_t{20}, 2, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetBlock()), 2), "KL");
  EXPECT_EQ(file.GetLength(), 25u);
}

TEST_F(YFileTest, WritesCreateAndCopy) {
  // The expected content builds up in steps: "abcde" at 0 to 4, "z" at 10, then five copied bytes
  // at 20 to 24, of which the cut leaves one. The gaps at 5 to 9 and 11 to 19 read as zeros.
  YFile out;
  out.Create(Path("new\\deeper\\made"));  // missing directories are made
  EXPECT_EQ(out.WriteEx(3, "abc"), 3u);
  out.Write(2, "de");
  EXPECT_EQ(out.GetOffset(), 5u);
  out.Write(uint64_t{10}, 1, "z");
  YFile in(Path("data"), 5);
  // The one offset serves both files: bytes 20 to 24 of the source, "KLMNO", land at 20 to 24 of
  // the target.
  out.Copy(in, 20, 5);
  // Length 21 keeps offsets 0 to 20, so "K" stays and "LMNO" goes.
  out.SetLength(21);
  out.Flush();
  out.Close();
  EXPECT_FALSE(out.IsOpen());
  out.Close();  // a closed file closes quietly
  const std::string expected =
      "abcde" + std::string(5, '\0') + "z" + std::string(9, '\0') + "K";  // cut at 21
  EXPECT_EQ(Content("new/deeper/made"), expected);
}

TEST_F(YFileTest, FailuresThrowWithTheirCodeLevelAndFunction) {
  // A row holds the call, the expected code, the message level and the function named in the
  // error. Code 0 stands for any failure code.
  const struct {
    const char* name;
    std::function<void(YFile&)> call;
    uint32_t code;
    uint32_t level;
    const char* function;
  } rows[] = {
      {"open a missing file", [](YFile& f) { f.OpenForRead(Path("missing")); }, 16, 24,
       "TQ::YFileBase::Open"},
      {"offset while closed", [](YFile& f) { f.GetOffset(); }, 36, 24, "TQ::YFileBase::GetOffset"},
      {"length while closed", [](YFile& f) { f.GetLength(); }, 4, 400, "TQ::YFileBase::GetLength"},
      {"write a read-only open",
       [](YFile& f) {
         f.OpenForRead(Path("data"));
         f.Write(1, "x");
       },
       0, 24, "TQ::YFileBase::Write"},
      {"copy a missing file", [](YFile&) { YFileBase::CopyFileW(Path("none"), Path("x")); }, 16, 24,
       "TQ::YFileBase::CopyFileW"},
      {"set the length while closed", [](YFile& f) { f.SetLength(1); }, 4, 400,
       "TQ::YFileBase::SetLength"},
      {"close a handle closed elsewhere",
       [](YFile& f) {
         f.OpenForRead(Path("data"));
         // The conversion yields the raw handle. Closing it behind the object's back leaves the
         // object believing it is open, so its own Close reaches the library and fails.
         SvcCloseFile(uint64_t(f));
         f.Close();
       },
       0, 400, "TQ::YFileBase::Close"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new object for every row keeps the state left by one failure out of the next.
    YFile file;
    const TQ::YError error = Thrown([&] { row.call(file); });
    if (row.code) {
      EXPECT_EQ(error.GetCcode(), row.code);
    }
    // This holds for all rows, and is the only check of the code in rows that give 0.
    EXPECT_NE(error.GetCcode(), 0u);
    EXPECT_EQ(uint32_t(error.GetMessageMask()), row.level);
    EXPECT_STREQ(error.GetFunction(), row.function);
  }
  // A failed open leaves the object closed and names the path.
  YFile file;
  const TQ::YError error = Thrown([&] { file.OpenForRead(Path("missing")); });
  EXPECT_EQ(std::string(error.GetInfo().GetString().c_str()), Path("missing"));
  EXPECT_FALSE(file.IsOpen());
  // The opening constructor reports a missing file with the same code 16 as OpenForRead.
  EXPECT_EQ(Thrown([&] { YFile(Path("missing"), 5); }).GetCcode(), 16u);
}

TEST_F(YFileTest, ContentsHelpers) {
  YFileBase::PutContents(Path("text"), TQ::YString("abc"));
  // The string form writes the terminator too, so the file has 4 bytes. The explicit length is
  // needed because a plain literal would stop at the zero.
  EXPECT_EQ(Content("text"), std::string("abc\0", 4));
  TQ::YHeapPtr<unsigned char> data;
  YFileBase::GetContents(Path("text"), data);
  EXPECT_EQ(data.Size(), 4u);
  EXPECT_EQ(memcmp(data.GetVoidPtr(), "abc", 4), 0);
  // With a count, exactly that many bytes are written and no terminator follows.
  YFileBase::PutContents(Path("raw"), 2, "hi");
  EXPECT_EQ(Content("raw"), "hi");
  EXPECT_TRUE(YFileBase::DoesFileExist(Path("raw")));
  // The directory "copy" doesn't exist yet, so the copy has to make it.
  YFileBase::CopyFileW(Path("raw"), Path("copy\\raw"));
  EXPECT_EQ(Content("copy/raw"), "hi");
  YFileBase::DeleteFileW(Path("raw"));
  EXPECT_FALSE(YFileBase::DoesFileExist(Path("raw")));
}

TEST_F(YFileTest, CopiesShareTheHandle) {
  YFile first(Path("data"), 13);
  char buffer[4] = {};
  first.Read(2, buffer);
  // The copy takes over both the handle and the current offset, so its read goes on at 2 and gives
  // "23".
  YFile second(first);
  EXPECT_EQ(uint64_t(second), uint64_t(first));
  EXPECT_EQ(second.GetOffset(), 2u);
  second.Read(2, buffer);
  EXPECT_EQ(std::string(buffer, 2), "23");
  second.Close();
  // The other copy's handle is gone with it: its close fails and throws.
  EXPECT_NE(Thrown([&] { first.Close(); }).GetCcode(), 0u);
  // IsOpen tells the object's own state, not the library's: a Close that throws doesn't mark the
  // object closed.
  EXPECT_TRUE(first.IsOpen());
}

}  // namespace
