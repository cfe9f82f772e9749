// The restore side of TQ::YBackupFile on a folder drive: replacing locked
// targets, temporary paths moved at reboot, hard links made at close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_backup_streams.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/registry_security.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"
#include "sup++/test/support/backup_file_machine.h"
#include "sup++/test/support/backup_stream_fake.h"
#include "sup++/test/support/crafted_streams.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_stream_info.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/trace_capture.h"
#include "support/thrown.h"

namespace {

using TQ::YBackupFile;
using TQ::YString;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Content(const std::string& relative) {
  std::ifstream in(BackupFileMachine::Host(relative));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The length is tested first because the unsigned subtraction after it would wrap when the text
  // is shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Entries that refuse deletion or renaming, as a file locked by another
// process does.
class Locks : public platform::FileSystemWrapper {
 public:
  // The base class takes the current file system before SetFiles installs this object, so target()
  // is the earlier one and calls do not come back here. The destructor puts that one back, so
  // Locks objects must end in reverse order of creation.
  Locks() : FileSystemWrapper(platform::Files()) { previous_ = platform::SetFiles(this); }
  ~Locks() override { platform::SetFiles(previous_); }

  uint32_t DeleteFile(const std::string& path) override {
    return Held(noDelete, path) ? ERROR_ACCESS_DENIED : target()->DeleteFile(path);
  }
  // Looks at the source alone: a held entry cannot be moved away, but this check does not stop
  // another file from being moved onto its path.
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
  // One machine serves the whole suite, so pending renames pile up from test to test and are
  // compared from a count taken beforehand. D is a FAT32 volume for the root test, and Only is a
  // volume with a folder but no drive letter. The ini file must be in place before ReloadMachine
  // reads it.
  static void SetUpTestSuite() {
    LibraryMachine::Create("BackupFileRestore");
    std::filesystem::create_directories(LibraryMachine::root() / "D");
    std::filesystem::create_directories(LibraryMachine::root() / "Only");
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[drives]\nC=C\nD=D\n[volume:D]\nfs=FAT32\n[volume:Only]\ndir=Only\n";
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
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(Host("dir"), ignored);
  }

  // One data stream written through an open restore.
  static void WriteData(YBackupFile& file, const std::string& data) {
    // Has to come before AddStream, which throws without it, as the last test checks. The header
    // then announces exactly the number of bytes that the single Write delivers.
    file.SetAttributes(0x20);
    const std::vector<uint8_t> header = RestoreHeader(1, 0, data.size(), u"");
    std::shared_ptr<TQ::YStreamInfo> stream =
        file.AddStream(TQ::YHeapPtr<unsigned char>(header.data(), uint32_t(header.size())));
    stream->Write(reinterpret_cast<const unsigned char*>(data.data()), uint32_t(data.size()));
  }

  TraceCapture trace_{BKP_FILE};
};

const char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// AllowProtectedRenames of the session manager; -1 when absent.
int64_t AllowProtectedRenames() {
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSessionManager, 0, platform::KEY_READ, &key))
    return -1;
  uint32_t type = 0, value = 0, size = sizeof value;
  const uint32_t error = platform::RegQueryValueEx(key, u"AllowProtectedRenames", &type,
                                                   reinterpret_cast<uint8_t*>(&value), &size);
  platform::RegCloseKey(key);
  // The signed 64-bit result holds any DWORD apart from -1: 0xFFFFFFFF comes back as 4294967295. A
  // value of another type counts as absent.
  return error == ERROR_SUCCESS && type == REG_DWORD ? int64_t(value) : -1;
}

void SetAllowProtectedRenames(int64_t value) {
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSessionManager, 0,
                                     platform::KEY_ALL_ACCESS, &key, nullptr),
            0u);
  // A negative value stands for "absent", matching what AllowProtectedRenames returns. The result
  // of the deletion is not checked, since the value may not exist to begin with.
  if (value < 0) {
    platform::RegDeleteValue(key, u"AllowProtectedRenames");
  } else {
    const uint32_t dword = uint32_t(value);
    EXPECT_EQ(platform::RegSetValueEx(key, u"AllowProtectedRenames", REG_DWORD,
                                      reinterpret_cast<const uint8_t*>(&dword), sizeof dword),
              0u);
  }
  platform::RegCloseKey(key);
}

// Another account owns the entry and holds its only explicit entry.
void GiveToAnotherOwner(const std::string& windowsPath) {
  // The string holds the binary SID, which is why its data pointer can be passed as the owner
  // further down.
  std::string owner;
  ASSERT_TRUE(platform::SidFromString("S-1-5-21-1-2-3-1001", &owner));
  const std::string acl = platform::EncodeAcl(
      {{platform::ACCESS_ALLOWED_ACE_TYPE, 0, 0x1F01FF, "S-1-5-21-1-2-3-1001"}});
  // Widens byte by byte, which is right for ASCII paths such as those used here.
  const std::u16string wide(windowsPath.begin(), windowsPath.end());
  ASSERT_EQ(platform::SetNamedSecurityInfoW(
                wide.c_str(), platform::SE_FILE_OBJECT,
                platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
                owner.data(), nullptr, acl.data(), nullptr),
            0u);
}

constexpr char kGuidFolder[] = R"(\\\?\?\\Volume\{[0-9a-fA-F-]+\}\\\{?[0-9a-f-]+\}?)";
constexpr char kTempPath[] = R"(\\\\\?\\Volume\{[0-9a-fA-F-]+\}\\\{?[0-9a-f-]+\}?\\[0-9a-f]+)";

TEST_F(BackupFileRestore, ReplacesLockedTargets) {
  const std::string target = "C:\\dir\\a.txt";
  const std::string folder = kGuidFolder;
  // The reboot list is made of pairs, a source and then its new name, where an empty name means
  // deletion and a leading "!" allows replacing an existing file. Here the temporary file goes
  // over the target first, and the emptied folder is deleted after it.
  const std::vector<std::string> moved = {folder + R"(\\[0-9a-f]+a\.txt)",
                                          R"(!\\\?\?\\C:\\dir\\a\.txt)", folder, ""};
  // The old file was renamed within its own folder, so all that is left for the reboot is to
  // delete it.
  const std::vector<std::string> renamed = {R"(\\\?\?\\C:\\dir\\[0-9a-f]+)", ""};
  // Each row is one way of getting past the target: delete it, rename it aside, or write to a
  // temporary path. Option 0x02 permits the temporary path once the other two fail, 0x04 goes
  // there without trying them, and with neither option a target held on both counts makes Open
  // throw 17.
  struct Row {
    const char* name;
    bool undeletable, unrenamable, otherOwner;
    int64_t allowBefore;  // AllowProtectedRenames before, -1 for none
    uint32_t options;
    std::string closed;                  // pattern of Close's result
    std::vector<std::string> scheduled;  // patterns of the reboot values
    bool kept;                           // the target keeps its old data until reboot
    uint32_t openError;
  } rows[] = {
      {"deletable", false, false, false, -1, 0, R"(C:\\dir\\a\.txt)", {}, false, 0},
      {"read-only, of another owner",
       false,
       false,
       true,
       -1,
       0,
       R"(C:\\dir\\a\.txt)",
       {},
       false,
       0},
      {"renamed and deleted at reboot", true, false, false, -1, 0, R"(C:\\dir\\a\.txt)", renamed,
       false, 0},
      {"renamed, AllowProtectedRenames already 1", true, false, false, 1, 0, R"(C:\\dir\\a\.txt)",
       renamed, false, 0},
      {"temporary path", true, true, false, -1, 0x02, std::string(kTempPath) + R"(a\.txt)", moved,
       true, 0},
      {"temporary path only, target not tried", false, false, false, -1, 0x04,
       std::string(kTempPath) + R"(a\.txt)", moved, true, 0},
      {"no way out", true, true, false, -1, 0, "", {}, true, 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removing the file first gives the row a new one. Opening it for writing alone would keep the
    // owner and attributes that an earlier row set.
    std::filesystem::remove(Host("dir/a.txt"));
    std::ofstream(Host("dir/a.txt")) << "old";
    if (r.otherOwner) {
      GiveToAnotherOwner(target);
      ASSERT_EQ(platform::Files()->SetAttributes(target, FILE_ATTRIBUTE_READONLY), 0u);
    }
    SetAllowProtectedRenames(r.allowBefore);
    const std::vector<std::string> before = PendingRenameStrings();
    std::string closed;
    {
      // Declared before the YBackupFile, so it is destroyed after it and the entries stay held
      // through Close and the destructor.
      Locks locks;
      if (r.undeletable) locks.noDelete.insert("dir\\a.txt");
      if (r.unrenamable) locks.noMove.insert("dir\\a.txt");
      YBackupFile file;
      if (r.openError) {
        const TQ::YError error = Thrown([&] { file.Open(2, YString(target.c_str()), r.options); });
        EXPECT_EQ(error.GetOriginalCcode(), r.openError);
        EXPECT_EQ(std::string(error.GetInfo().GetString()), "\\\\?\\" + target);
        // Open has thrown, so there is no result of Close to compare for this row.
        continue;
      }
      file.Open(2, YString(target.c_str()), r.options);
      WriteData(file, "new data");
      closed = file.Close();
    }
    EXPECT_TRUE(std::regex_match(closed, std::regex(r.closed))) << closed;
    std::vector<std::string> after = PendingRenameStrings();
    // Must stop the test on a mismatch, because the loop below indexes up to this size. A row
    // using the temporary path adds four strings, a renamed one two.
    ASSERT_EQ(after.size(), before.size() + r.scheduled.size());
    for (size_t i = 0; i < r.scheduled.size(); ++i)
      EXPECT_TRUE(std::regex_match(after[before.size() + i], std::regex(r.scheduled[i])))
          << after[before.size() + i];
    // Scheduling a reboot operation sets the value to 1, whatever it was. Without one it stays as
    // the row set it, so -1 shows that the value was not created needlessly.
    EXPECT_EQ(AllowProtectedRenames(), r.scheduled.empty() ? r.allowBefore : 1);
    // A target renamed aside already shows the new data, since the new file took its name at once.
    // With a temporary path the old data stays until the reboot.
    EXPECT_EQ(Content("dir/a.txt"), r.kept ? "old" : "new data");
    if (r.kept && !r.scheduled.empty()) {
      // What reboot would move over the target holds the new data.
      std::string host;
      ASSERT_EQ(platform::ToHostPath(closed, &host), 0u);
      std::ifstream in(host);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new data");
    }
  }
}

// With 0x04 the main file takes the temporary path although b.txt does not exist yet. The link
// cannot replace held.txt now, so it too is made in the temporary folder and left for the reboot
// to move.
TEST_F(BackupFileRestore, TemporaryPathOnlyMovesALinkHeldByAnUndeletableFile) {
  std::ofstream(Host("dir/held.txt")) << "held";
  const std::vector<std::string> before = PendingRenameStrings();
  std::string closed;
  {
    Locks locks;
    locks.noDelete.insert("dir\\held.txt");
    YBackupFile file;
    file.Open(2, YString("C:\\dir\\b.txt"), 0x04);
    file.CreateHardlink(YString("C:\\dir\\held.txt"), YString());
    WriteData(file, "linked");
    closed = file.Close();
  }
  EXPECT_TRUE(std::regex_match(closed, std::regex(std::string(kTempPath) + R"(b\.txt)"))) << closed;
  // No rename: with 0x04 a held path is left as it is.
  EXPECT_EQ(Content("dir/held.txt"), "held");
  EXPECT_FALSE(std::filesystem::exists(Host("dir/b.txt")));
  const std::string folder = kGuidFolder;
  // Three pairs: the link moves over held.txt, the data file becomes b.txt, and then the folder is
  // deleted. The folder has to come last because both files must have left it by then.
  const std::vector<std::string> expected = {folder + R"(\\[0-9a-f]+held\.txt)",
                                             R"(!\\\?\?\\C:\\dir\\held\.txt)",
                                             folder + R"(\\[0-9a-f]+b\.txt)",
                                             R"(!\\\?\?\\C:\\dir\\b\.txt)",
                                             folder,
                                             ""};
  const std::vector<std::string> after = PendingRenameStrings();
  ASSERT_EQ(after.size(), before.size() + expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(std::regex_match(after[before.size() + i], std::regex(expected[i])))
        << after[before.size() + i];
  // The temporary link is a second name of the restored file.
  std::string link, data;
  ASSERT_EQ(platform::ToHostPath("\\\\?\\" + after[before.size()].substr(4), &link), 0u);
  ASSERT_EQ(platform::ToHostPath(closed, &data), 0u);
  struct stat linkFacts, dataFacts;
  ASSERT_EQ(stat(link.c_str(), &linkFacts), 0);
  ASSERT_EQ(stat(data.c_str(), &dataFacts), 0);
  EXPECT_EQ(linkFacts.st_ino, dataFacts.st_ino);
}

TEST_F(BackupFileRestore, AVolumeWithoutMountPathsGives12023) {
  std::string volume;
  // The volume has no drive letter to name it by, so its volume name is looked up through its key
  // in machine.ini.
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == "Only") volume = platform::VolumeName(v);
  ASSERT_FALSE(volume.empty());
  // The volume name ends in a backslash, so the file name can follow directly.
  const std::string path = volume + "a.txt";
  YBackupFile file;
  const TQ::YError error = Thrown([&] { file.Open(2, YString(path.c_str()), 0x04); });
  EXPECT_EQ(error.GetOriginalCcode(), 12023u);
  EXPECT_EQ(error.GetMessageMask(), uint32_t(CRITICAL));
  // The volume as the path's volume part gives it, without its separator.
  EXPECT_EQ(std::string(error.GetInfo().GetString()) + "\\", volume);
  // Open fails before it leaves a temporary folder behind on the volume.
  EXPECT_TRUE(std::filesystem::is_empty(LibraryMachine::root() / "Only"));
}

// Link count and inode as stat prints them.
std::string LinksAndInode(const std::string& host) {
  // Gives text such as "2 1234". Equal strings for two paths mean the same inode, so they are
  // names of one file and not copies.
  return ShellOutput("stat -c '%h %i' '" + host + "'");
}

TEST_F(BackupFileRestore, HardLinksAreMadeAtClose) {
  YBackupFile file;
  file.Open(2, YString("C:\\dir\\b.txt"), 0);
  file.CreateHardlink(YString("C:\\dir\\sub\\second.txt"), YString());
  // CreateHardlink merely notes the name while the restore is open; neither the link nor its
  // folder sub, which no test step creates, has to exist before Close.
  EXPECT_FALSE(std::filesystem::exists(Host("dir/sub/second.txt")));
  WriteData(file, "linked");
  EXPECT_EQ(std::string(file.Close()), "C:\\dir\\b.txt");
  const std::string first = LinksAndInode(Host("dir/b.txt"));
  // The blank is part of the comparison, so a count of 20 or more would not pass as 2.
  EXPECT_EQ(first.substr(0, 2), "2 ") << first;
  EXPECT_EQ(LinksAndInode(Host("dir/sub/second.txt")), first);
  EXPECT_EQ(Content("dir/sub/second.txt"), "linked");

  // Without a handle the link is made at once, over an existing file.
  std::ofstream(Host("dir/third.txt")) << "in the way";
  file.CreateHardlink(YString("C:\\dir\\third.txt"), YString());
  const std::string now = LinksAndInode(Host("dir/b.txt"));
  EXPECT_EQ(now.substr(0, 2), "3 ") << now;
  EXPECT_EQ(LinksAndInode(Host("dir/third.txt")), now);
  EXPECT_EQ(Content("dir/third.txt"), "linked");
}

// A FILETIME of seconds since 1970.
uint64_t FileTime(uint64_t seconds) { return (seconds + 11644473600ull) * 10000000ull; }

time_t Mtime(const std::string& host) {
  struct stat facts;
  EXPECT_EQ(stat(host.c_str(), &facts), 0);
  return facts.st_mtime;
}

// C: accepts the times, while D:, set up as FAT32, must keep the time it had and say so in the
// trace. Close adds the backslash that the given path lacks.
TEST_F(BackupFileRestore, VolumeRootsGetTimesButNotOnFat) {
  struct Row {
    const char* root;
    std::string host;
    bool set;
  } rows[] = {{"C:", Host(""), true}, {"D:", (LibraryMachine::root() / "D").string(), false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.root);
    const time_t before = Mtime(r.host);
    // The trace belongs to the fixture, so without this a message from one row could satisfy the
    // check of the next.
    trace_.Clear();
    {
      YBackupFile file;
      file.Open(2, YString(r.root), 0);
      // The file was opened with options 0; Open sets 0x08 itself for a volume root.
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

// An import that takes every byte and fails only then, after the last
// Write, so the failure can reach nothing but Close.
class ImportFailingAtEnd : public BackupStreamFake {
 public:
  uint32_t WriteEncryptedFileRaw(platform::EncryptedImport importer, void* callbackContext,
                                 void* context) override {
    const uint32_t status =
        BackupStreamFake::WriteEncryptedFileRaw(importer, callbackContext, context);
    // A failure of the base import takes precedence; endError replaces nothing but a success.
    return status ? status : endError.load();
  }
  // Atomic because the test sets it while the import that reads it runs on a worker thread.
  std::atomic<uint32_t> endError{0};
};

TEST_F(BackupFileRestore, EncryptedFilesSkipTimesAndReportAFailedImport) {
  ImportFailingAtEnd fake;
  const std::vector<uint8_t> header = RestoreHeader(0, 0, 5, u"");
  // The first run succeeds and the second fails with 5, both against the same fake.
  for (uint32_t importError : {0u, 5u}) {
    SCOPED_TRACE(importError);
    fake.endError = importError;
    trace_.Clear();
    YBackupFile file;
    file.Open(2, YString("C:\\dir\\e.txt"), 0);
    // 0x4020 is 0x20 plus the encrypted bit 0x4000. It has to be set before AddStream so that the
    // data goes to the raw import.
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
  // Each YBackupFile has left the loop by now, so this also covers the run whose Close threw.
  EXPECT_EQ(fake.rawContexts, 0);
}

TEST_F(BackupFileRestore, EncryptedFileRestoresEqual) {
  std::string data;
  // 7 and 26 share no factor, so the letters run a, h, o, v, c and so on through the whole
  // alphabet before repeating.
  for (int i = 0; i < 150000; ++i) data += char('a' + (i * 7) % 26);
  std::ofstream(Host("dir/secret.bin")) << data;
  ASSERT_EQ(platform::AddAttributeBits(Host("dir/secret.bin"), FILE_ATTRIBUTE_ENCRYPTED), 0u);
  std::vector<unsigned char> blob;
  {
    YBackupFile source(1, YString("C:\\dir\\secret.bin"), 0);
    ASSERT_TRUE(source.GetAttributes() & 0x4000);
    std::shared_ptr<TQ::YStreamInfo> stream = source.GetNextStream();
    ASSERT_TRUE(stream);
    unsigned char buffer[65536];
    while (uint64_t n = stream->Read(buffer, sizeof buffer))
      blob.insert(blob.end(), buffer, buffer + n);
  }
  // The raw export is larger than the file's content, so a source that returned just the plain
  // bytes would be caught here.
  ASSERT_GT(blob.size(), data.size());
  trace_.Clear();
  {
    YBackupFile target;
    target.Open(2, YString("C:\\dir\\copy.bin"), 0);
    target.SetAttributes(0x4020);
    target.SetTime(FileTime(1000000000), FileTime(1000000000), FileTime(1000000000));
    // The header's 24 bytes are not filled in: an encrypted restore takes what it needs from the
    // raw blob.
    std::shared_ptr<TQ::YStreamInfo> stream = target.AddStream(TQ::YHeapPtr<unsigned char>(24));
    // Writes pieces of 10000 although the blob was read with a buffer of 65536, so the restore
    // must not depend on where the export's reads ended.
    for (size_t at = 0; at < blob.size(); at += 10000)
      stream->Write(blob.data() + at, uint32_t(std::min<size_t>(10000, blob.size() - at)));
    EXPECT_EQ(std::string(target.Close()), "C:\\dir\\copy.bin");
  }
  EXPECT_EQ(std::system(
                ("cmp -s '" + Host("dir/secret.bin") + "' '" + Host("dir/copy.bin") + "'").c_str()),
            0);
  EXPECT_TRUE(trace_.Contains("Not setting due to encrypted"));
  // SetTime was called, yet the time must not be on the copy, in line with the trace message
  // above.
  EXPECT_NE(Mtime(Host("dir/copy.bin")), time_t(1000000000));
  uint32_t attributes = 0;
  ASSERT_EQ(platform::Files()->GetAttributes("C:\\dir\\copy.bin", &attributes), 0u);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ENCRYPTED);
  // Source and target have both gone out of scope, so this counts contexts left open by either the
  // export or the import.
  EXPECT_EQ(platform::LiveEncryptedContexts(), 0u);
}

// The attributes decide between a plain and a raw encrypted restore, 0x20 against 0x4020 in the
// tests above. AddStream therefore throws 36 when they have not been given, even with a
// well-formed header.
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
