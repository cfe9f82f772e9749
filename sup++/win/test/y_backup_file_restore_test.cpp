// The restore side of TQ::YBackupFile on a folder drive: replacing locked
// targets, temporary paths moved at reboot, hard links made at close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/machine.h"
#include "sup++/test/support/backup_file_machine.h"
#include "sup++/test/support/backup_stream_fake.h"
#include "sup++/test/support/crafted_streams.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_stream_info.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YBackupFile;
using TQ::YString;

std::string Content(const std::string& relative) {
  std::ifstream in(BackupFileMachine::Host(relative));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Entries that refuse deletion or renaming, as a file locked by another
// process does.
class Locks : public platform::FileSystemWrapper {
 public:
  Locks() : FileSystemWrapper(platform::Files()) { previous_ = platform::SetFiles(this); }
  ~Locks() override { platform::SetFiles(previous_); }

  uint32_t DeleteFile(const std::string& path) override {
    return Held(noDelete, path) ? ERROR_ACCESS_DENIED : target()->DeleteFile(path);
  }
  uint32_t MoveFile(const std::string& from, const std::string& to) override {
    return Held(noMove, from) ? ERROR_ACCESS_DENIED : target()->MoveFile(from, to);
  }

  std::set<std::string> noDelete, noMove;  // Windows paths, as written

 private:
  static bool Held(const std::set<std::string>& set, const std::string& path) {
    for (const std::string& end : set)
      if (EndsWith(path, end)) return true;
    return false;
  }
  platform::FileSystem* previous_;
};

class BackupFileRestore : public BackupFileMachine {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("BackupFileRestore");
    std::filesystem::create_directories(LibraryMachine::root() / "D");
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[drives]\nC=C\nD=D\n[volume:D]\nfs=FAT32\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() { StopMachine(); }
  void SetUp() override {
    std::filesystem::create_directories(Host("dir"));
    std::ofstream(Host("dir/a.txt")) << "old";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Host("dir"), ignored);
  }

  // One data stream written through an open restore.
  static void WriteData(YBackupFile& file, const std::string& data) {
    file.SetAttributes(0x20);
    const std::vector<uint8_t> header = RestoreHeader(1, 0, data.size(), u"");
    std::shared_ptr<TQ::YStreamInfo> stream =
        file.AddStream(TQ::YHeapPtr<unsigned char>(header.data(), uint32_t(header.size())));
    stream->Write(reinterpret_cast<const unsigned char*>(data.data()), uint32_t(data.size()));
  }

  TraceCapture trace_{BKP_FILE};
};

TEST_F(BackupFileRestore, ReplacesLockedTargets) {
  const std::string target = "C:\\dir\\a.txt";
  const std::string folder = R"(\\\?\?\\Volume\{[0-9a-fA-F-]+\}\\\{?[0-9a-f-]+\}?)";
  struct Row {
    const char* name;
    bool undeletable, unrenamable;
    uint32_t options;
    std::string closed;                  // pattern of Close's result
    std::vector<std::string> scheduled;  // patterns of the reboot values
    uint32_t openError;
  } rows[] = {
      {"deletable", false, false, 0, R"(C:\\dir\\a\.txt)", {}, 0},
      {"renamed and deleted at reboot",
       true,
       false,
       0,
       R"(C:\\dir\\a\.txt)",
       {R"(\\\?\?\\C:\\dir\\[0-9a-f]+)", ""},
       0},
      {"temporary path",
       true,
       true,
       0x02,
       R"(\\\\\?\\Volume\{[0-9a-fA-F-]+\}\\\{?[0-9a-f-]+\}?\\[0-9a-f]+a\.txt)",
       {folder + R"(\\[0-9a-f]+a\.txt)", R"(!\\\?\?\\C:\\dir\\a\.txt)", folder, ""},
       0},
      {"no way out", true, true, 0, "", {}, 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::ofstream(Host("dir/a.txt")) << "old";
    const std::vector<std::string> before = PendingRenameStrings();
    std::string closed;
    {
      Locks locks;
      if (r.undeletable) locks.noDelete.insert("dir\\a.txt");
      if (r.unrenamable) locks.noMove.insert("dir\\a.txt");
      YBackupFile file;
      if (r.openError) {
        const TQ::YError error = Thrown([&] { file.Open(2, YString(target.c_str()), r.options); });
        EXPECT_EQ(error.GetOriginalCcode(), r.openError);
        EXPECT_EQ(std::string(error.GetInfo().GetString()), "\\\\?\\" + target);
        continue;
      }
      file.Open(2, YString(target.c_str()), r.options);
      WriteData(file, "new data");
      closed = file.Close();
    }
    EXPECT_TRUE(std::regex_match(closed, std::regex(r.closed))) << closed;
    std::vector<std::string> after = PendingRenameStrings();
    ASSERT_EQ(after.size(), before.size() + r.scheduled.size());
    for (size_t i = 0; i < r.scheduled.size(); ++i)
      EXPECT_TRUE(std::regex_match(after[before.size() + i], std::regex(r.scheduled[i])))
          << after[before.size() + i];
    // A temporary restore leaves the target alone until reboot.
    EXPECT_EQ(Content("dir/a.txt"), r.unrenamable ? "old" : "new data");
  }
}

TEST_F(BackupFileRestore, HardLinksAreMadeAtClose) {
  YBackupFile file;
  file.Open(2, YString("C:\\dir\\b.txt"), 0);
  file.CreateHardlink(YString("C:\\dir\\sub\\second.txt"), YString());
  EXPECT_FALSE(std::filesystem::exists(Host("dir/sub/second.txt")));
  WriteData(file, "linked");
  EXPECT_EQ(std::string(file.Close()), "C:\\dir\\b.txt");
  struct stat first, second;
  ASSERT_EQ(stat(Host("dir/b.txt").c_str(), &first), 0);
  ASSERT_EQ(stat(Host("dir/sub/second.txt").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_nlink, 2u);
  EXPECT_EQ(Content("dir/sub/second.txt"), "linked");
}

// A FILETIME of seconds since 1970.
uint64_t FileTime(uint64_t seconds) { return (seconds + 11644473600ull) * 10000000ull; }

time_t Mtime(const std::string& host) {
  struct stat facts;
  EXPECT_EQ(stat(host.c_str(), &facts), 0);
  return facts.st_mtime;
}

TEST_F(BackupFileRestore, VolumeRootsGetTimesButNotOnFat) {
  struct Row {
    const char* root;
    std::string host;
    bool set;
  } rows[] = {{"C:", Host(""), true}, {"D:", (LibraryMachine::root() / "D").string(), false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.root);
    const time_t before = Mtime(r.host);
    trace_.Clear();
    {
      YBackupFile file;
      file.Open(2, YString(r.root), 0);
      EXPECT_EQ(file.GetOptions(), 0x08u);
      file.SetAttributes(0x10);
      file.SetTime(FileTime(1000000000), FileTime(1000000000), FileTime(1000000000));
      EXPECT_EQ(std::string(file.Close()), std::string(r.root) + "\\");
    }
    EXPECT_EQ(Mtime(r.host), r.set ? time_t(1000000000) : before);
    EXPECT_EQ(trace_.Contains("Not setting times or attributes on root directory of FAT volume: " +
                              std::string(r.root) + "\\"),
              !r.set);
  }
}

TEST_F(BackupFileRestore, EncryptedFilesSkipTimesAndReportAFailedImport) {
  BackupStreamFake fake;
  const std::vector<uint8_t> header = RestoreHeader(0, 0, 5, u"");
  for (uint32_t importError : {0u, 5u}) {
    SCOPED_TRACE(importError);
    fake.importError = importError;
    trace_.Clear();
    YBackupFile file;
    file.Open(2, YString("C:\\dir\\e.txt"), 0);
    file.SetAttributes(0x4020);
    file.SetTime(FileTime(1000000000), FileTime(1000000000), FileTime(1000000000));
    file.AddStream(TQ::YHeapPtr<unsigned char>(header.data(), uint32_t(header.size())))
        ->Write(reinterpret_cast<const unsigned char*>("efs!!"), 5);
    if (importError) {
      EXPECT_EQ(Thrown([&] { file.Close(); }).GetOriginalCcode(), importError);
    } else {
      std::ofstream(Host("dir/e.txt")) << "efs!!";  // what the real import leaves
      EXPECT_EQ(std::string(file.Close()), "C:\\dir\\e.txt");
      EXPECT_TRUE(trace_.Contains("Not setting due to encrypted"));
    }
  }
  EXPECT_EQ(fake.rawContexts, 0);
}

TEST_F(BackupFileRestore, StreamsNeedSetAttributes) {
  YBackupFile file;
  file.Open(2, YString("C:\\dir\\c.txt"), 0);
  const std::vector<uint8_t> header = RestoreHeader(1, 0, 1, u"");
  EXPECT_EQ(Thrown([&] {
              file.AddStream(TQ::YHeapPtr<unsigned char>(header.data(), uint32_t(header.size())));
            }).GetOriginalCcode(),
            36u);
}

}  // namespace
