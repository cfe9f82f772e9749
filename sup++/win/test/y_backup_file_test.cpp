// The backup and stat side of TQ::YBackupFile on a folder drive: facts,
// link names and short names, reparse tags, streams and failures.
#include "sup++/win/y_backup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/reparse_data.h"
#include "platform/short_names.h"
#include "sup++/test/support/backup_file_machine.h"
#include "sup++/win/y_stream_info.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YBackupFile;
using TQ::YString;

// The folder tree is built once and shared by the suite's tests. A test that needs a different
// file makes its own, as the reparse test does with sis.txt, and one that changes shared state
// puts it back.
class BackupFile : public BackupFileMachine {
 protected:
  static void SetUpTestSuite() {
    StartMachine("BackupFile", "[drives]\nC=C\n");
    std::filesystem::create_directories(Host("t/dir"));
    std::ofstream(Host("t/middle name.txt")) << "middle";
    // Zeta is linked before beta, yet the first test expects beta before Zeta. Creation order and
    // byte order ('Z' is 0x5A, 'b' is 0x62) would both put Zeta first, so the names tell a
    // caseless order from either.
    std::filesystem::create_hard_link(Host("t/middle name.txt"), Host("t/Zeta name.txt"));
    std::filesystem::create_hard_link(Host("t/middle name.txt"), Host("t/beta name.txt"));
    // A folder drive keeps one short name per file, shared by its names.
    ASSERT_EQ(platform::SetShortName(Host("t/middle name.txt"), "MIDDLE~1.TXT"), 0u);
    std::ofstream(Host("t/plain.txt")) << "plain data";
    std::filesystem::create_symlink("plain.txt", Host("t/link"));
  }
  static void TearDownTestSuite() { StopMachine(); }

  // The data of every stream, in order.
  static std::vector<std::string> Streams(YBackupFile& file) {
    std::vector<std::string> streams;
    // A null stream ends the loop. A stream without data still adds an empty string, so the result
    // keeps the number of streams as well as their bytes.
    while (std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream()) {
      std::string data;
      unsigned char buffer[256];
      while (uint64_t n = stream->Read(buffer, sizeof buffer)) data.append((char*)buffer, n);
      streams.push_back(data);
    }
    return streams;
  }

  TraceCapture trace_{BKP_FILE};
};

std::vector<YBackupFile::PathPair> Pairs(
    std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<YBackupFile::PathPair> out;
  for (const auto& p : pairs) out.emplace_back(YString(p.first), YString(p.second));
  return out;
}

TEST_F(BackupFile, OpensReadFactsAndPathInformation) {
  const std::string t = "C:\\t\\";
  // The first three rows open the same file and differ only in options: 0x10 yields the short name
  // and the other links, 0x30 keeps the short name but drops the links, and 0 leaves the short
  // name empty.
  struct Row {
    const char* name;
    uint32_t mode;
    std::string path;
    uint32_t options;
    std::vector<YBackupFile::PathPair> paths;
    uint32_t reparse;
  } rows[] = {
      {"three names", 1, t + "middle name.txt", 0x10,
       Pairs({{"C:\\t\\middle name.txt", "MIDDLE~1.TXT"},
              {"C:\\t\\beta name.txt", "MIDDLE~1.TXT"},
              {"C:\\t\\Zeta name.txt", "MIDDLE~1.TXT"}}),
       0},
      {"no links", 1, t + "middle name.txt", 0x30,
       Pairs({{"C:\\t\\middle name.txt", "MIDDLE~1.TXT"}}), 0},
      {"no path information", 1, t + "middle name.txt", 0, Pairs({{"C:\\t\\middle name.txt", ""}}),
       0},
      {"directory", 1, "C:\\t", 0x10, Pairs({{"C:\\t\\", ""}}), 0},
      {"stat of a link", 3, t + "link", 0x10, Pairs({{"C:\\t\\link", ""}}), 0xA000000C},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    YBackupFile file(r.mode, YString(r.path.c_str()), r.options);
    EXPECT_EQ(file.GetPaths(), r.paths);
    EXPECT_EQ(file.GetReparseType(), r.reparse);
    EXPECT_EQ(file.GetOpenMode(), r.mode);
    // Close returns the first path as the object holds it, not as it was passed in: "C:\t" comes
    // back as "C:\t\" for the directory row.
    EXPECT_EQ(std::string(file.Close()), std::string(r.paths[0].first));
    EXPECT_FALSE(file.IsOpen());
  }

  YBackupFile directory(1, YString("C:\\t"), 0x10);
  EXPECT_EQ(directory.GetSize(), 0u);
  // This 0x10 is the directory bit of the attributes and has nothing to do with the option 0x10
  // passed to Open.
  EXPECT_TRUE(directory.GetAttributes() & 0x10);
  YBackupFile link(3, YString(t + "link"), 0x10);
  EXPECT_EQ(link.GetAttributes() & 0x400, 0x400u);
  YBackupFile plain(1, YString(t + "plain.txt"), 0);
  EXPECT_EQ(plain.GetSize(), 10u);
  struct stat host;
  ASSERT_EQ(stat(Host("t/plain.txt").c_str(), &host), 0);
  EXPECT_EQ(plain.GetInode(), uint64_t(host.st_ino));
}

TEST_F(BackupFile, DriveRootIsADirectoryWithoutHiddenOrShortName) {
  // The value is stored low byte first, so 0x6 sets bits 0x2 and 0x4. The root must lose 0x2 and
  // keep 0x4, which shows that the attribute was read and one bit dropped.
  const uint8_t hiddenSystem[4] = {0x6, 0, 0, 0};
  ASSERT_EQ(setxattr(Host("").c_str(), "user.kt.attributes", hiddenSystem, 4, 0), 0);
  trace_.Clear();
  YBackupFile root(1, YString("C:"), 0x10);
  // The root is shared with the other tests, so the attribute goes as soon as the open has read
  // it. The checks below rely on the values the object took at open.
  removexattr(Host("").c_str(), "user.kt.attributes");
  EXPECT_EQ(std::string(root.GetPath()), "C:\\");
  EXPECT_EQ(root.GetOptions(), 0x08u);
  EXPECT_TRUE(root.GetAttributes() & 0x10);
  EXPECT_FALSE(root.GetAttributes() & 0x2);
  EXPECT_TRUE(root.GetAttributes() & 0x4);
  EXPECT_FALSE(trace_.Contains("Found short path"));
}

TEST_F(BackupFile, SingleInstanceStoreTagReadsAsNone) {
  std::ofstream(Host("t/sis.txt")) << "sis";
  std::vector<uint8_t> data = platform::SymbolicLinkReparseData("C:\\t", "\\??\\C:\\t", 0);
  const uint32_t tag = 0x80000007;
  // Overwrites the tag at the head of the symbolic link data, low byte first: 07 00 00 80.
  for (int i = 0; i < 4; ++i) data[i] = uint8_t(tag >> (8 * i));
  ASSERT_EQ(platform::StoreReparseData(Host("t/sis.txt"), data), 0u);
  YBackupFile file(3, YString("C:\\t\\sis.txt"), 0);
  EXPECT_EQ(file.GetAttributes() & 0x400, 0x400u);
  // The order of these three checks matters. Asking for the reparse type clears bit 0x400 from the
  // attributes, so the same expression gives 0x400 before the call and 0 after it.
  EXPECT_EQ(file.GetReparseType(), 0u);
  EXPECT_EQ(file.GetAttributes() & 0x400, 0u);
}

TEST_F(BackupFile, ReopenStreamsFromTheStart) {
  YBackupFile file(1, YString("C:\\t\\plain.txt"), 0);
  const std::vector<std::string> first = Streams(file);
  // Without this guard two empty lists would compare equal and the reopen would prove nothing.
  ASSERT_FALSE(first.empty());
  EXPECT_NE(std::find(first.begin(), first.end(), "plain data"), first.end());
  file.Close();
  file.Reopen();
  EXPECT_EQ(Streams(file), first);
}

TEST_F(BackupFile, BadInput) {
  YBackupFile missing;
  const TQ::YError error = Thrown([&] { missing.Open(1, YString("C:\\nope.txt"), 0); });
  EXPECT_EQ(error.GetMessageMask(), uint32_t(SUP_EXC));
  EXPECT_EQ(error.GetType(), 2u);
  EXPECT_EQ(error.GetOriginalCcode(), 2u);
  EXPECT_TRUE(trace_.Contains("Failed to open file for read C:\\nope.txt "));
  EXPECT_FALSE(std::filesystem::exists(Host("nope.txt")));
  // The failed open leaves the object closed, so asking it for a stream fails with 36 instead of
  // ending the list with null.
  EXPECT_EQ(Thrown([&] { missing.GetNextStream(); }).GetOriginalCcode(), 36u);

  YBackupFile closed;
  EXPECT_EQ(Thrown([&] { closed.AddStream(TQ::YHeapPtr<unsigned char>(20)); }).GetOriginalCcode(),
            36u);
  // Closing an object that was never opened is allowed and gives an empty path.
  EXPECT_EQ(std::string(closed.Close()), "");
  // The file exists, so the failure comes from mode 4 itself.
  const TQ::YError mode = Thrown([&] { closed.Open(4, YString("C:\\t\\plain.txt"), 0); });
  EXPECT_EQ(mode.GetOriginalCcode(), 36u);
  EXPECT_EQ(mode.GetMessageMask(), uint32_t(CRITICAL));
  EXPECT_EQ(Thrown([&] { closed.GetPath(1); }).GetOriginalCcode(), 36u);
}

}  // namespace
