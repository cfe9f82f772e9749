// A tree backed up through TQ::YBackupFile and restored on another drive,
// as a volume agent would: between two folder drives (C: to D:) and
// between two NTFS images (E: to F:, skipped with the reason without FUSE,
// mkntfs or ntfs-3g). A file's second name is recognised by the inode
// filter and not copied again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/backup_streams.h"
#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_backup_streams.h"
#include "platform/machine.h"
#include "platform/named_streams.h"
#include "platform/ntfs_image.h"
#include "platform/registry_security.h"
#include "platform/short_names.h"
#include "sup++/filter/y_inode_filter.h"
#include "sup++/test/support/crafted_streams.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_stream_info.h"
#include "sup++/win/y_volume.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/shell_output.h"

namespace {

using TQ::YBackupFile;
using TQ::YString;

constexpr uint64_t kShortNameKey = 0x35;
// Start of the modification times; MakeTree steps on from here by 100 seconds per entry.
constexpr time_t kTime = 1000000000;

// One backed-up stream held in memory, so that it can be both written to the target and compared.
// The stream attributes are not kept, which is why CopyEntry works out the sparse flag again from
// the file's attributes.
struct Stream {
  uint32_t id;
  std::string name;
  std::vector<unsigned char> data;
  bool operator==(const Stream& o) const { return id == o.id && name == o.name && data == o.data; }
};

// Every stream of an open backup.
std::vector<Stream> ReadStreams(YBackupFile& file) {
  std::vector<Stream> streams;
  std::vector<unsigned char> buffer(65536);
  while (std::shared_ptr<TQ::YStreamInfo> info = file.GetNextStream()) {
    Stream stream{info->GetId(), std::string(info->GetName()), {}};
    while (uint64_t got = info->Read(buffer.data(), uint32_t(buffer.size())))
      stream.data.insert(stream.data.end(), buffer.begin(), buffer.begin() + long(got));
    streams.push_back(std::move(stream));
  }
  return streams;
}

// Where the data of a host file lies: (start, end) of each range.
std::vector<std::pair<off_t, off_t>> DataRanges(const std::string& host) {
  std::vector<std::pair<off_t, off_t>> ranges;
  const int fd = open(host.c_str(), O_RDONLY);
  // An unopenable file gives an empty list, the same result as a file that is one hole.
  if (fd < 0) return ranges;
  const off_t end = lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < end;) {
    // For sparse.bin, where the host keeps 4096-byte holes, the first pass finds data at 0 and a
    // hole at 4096, and the second finds 1048576 and 1052672. The third finds no data before the
    // end at 2097152 and lseek fails.
    const off_t data = lseek(fd, at, SEEK_DATA);
    // This failure is the normal way out for a file that ends in a hole.
    if (data < 0) break;
    // The end of the file counts as a hole, so a file without holes gives the single range (0,
    // size) and the loop moves forward on each pass.
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    ranges.emplace_back(data, hole);
    at = hole;
  }
  close(fd);
  return ranges;
}

struct DrivePair {
  const char* name;
  char source, target;
  bool image;
};

// Both drive pairs run on one machine with four drives, set up once for the suite. The source and
// target trees belong to a single test: SetUp makes the source folder and TearDown removes both.
class BackupFileTree : public ::testing::TestWithParam<DrivePair> {
 protected:
  // Start and SvcDeinitialize must be given the same flags, so both take them from here.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create("BackupFileTree");
    const auto root = LibraryMachine::root();
    for (const char* dir : {"D", "E", "F"}) std::filesystem::create_directories(root / dir);
    std::ofstream(root / "machine.ini") << "[drives]\nC=C\nD=D\nE=E\nF=F\n"
                                           "[volume:E]\nntfs=E.ntfs\nsize=32\n"
                                           "[volume:F]\nntfs=F.ntfs\nsize=32\n";
    // The new drive table has to be loaded before the library starts on it.
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    if (GetParam().image) {
      if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
      // Set before the mount is tried, so that TearDown also cleans up after an attempt that
      // failed partway; googletest runs TearDown after a skip in SetUp too.
      mounted_ = true;
      const uint32_t error = platform::UseNtfsImages();
      if (error != 0)
        GTEST_SKIP() << "the NTFS images could not be mounted (error " << error << ")";
    }
    // Comes after the mount so that the folder is made inside the image, not in the host folder
    // beneath it.
    std::filesystem::create_directories(Host(GetParam().source, ""));
  }
  void TearDown() override {
    // The YBackupFile objects of the test body are gone by now, so a context still alive here was
    // leaked by one of them.
    EXPECT_EQ(platform::LiveBackupContexts(), 0u);
    std::error_code ignored;
    // The error code overload does not throw, and after a skipped test these folders may not
    // exist. Both trees must go before the images are left, while their paths still lead into
    // them.
    std::filesystem::remove_all(Host(GetParam().source, ""), ignored);
    std::filesystem::remove_all(Host(GetParam().target, ""), ignored);
    if (mounted_) platform::LeaveNtfsImages();
  }

  // Takes a relative path that is empty or starts with a slash: 'C' and "/sub/second.txt" give
  // "C:\tree\sub\second.txt", and an empty one gives "C:\tree" without a trailing backslash.
  static std::string Win(char drive, const std::string& relative) {
    std::string path = std::string(1, drive) + ":\\tree";
    for (char c : relative) path += c == '/' ? '\\' : c;
    return path;
  }
  static std::string Host(char drive, const std::string& relative) {
    return (LibraryMachine::root() / std::string(1, drive) / "tree").string() + relative;
  }
  std::string Source(const std::string& relative) const {
    return Host(GetParam().source, relative);
  }
  std::string Target(const std::string& relative) const {
    return Host(GetParam().target, relative);
  }

  // The source tree: files, a folder, a file with two names, named
  // streams, a short name, a sparse file, an owner of its own, read-only
  // and hidden files, set times.
  void MakeTree() {
    const char s = GetParam().source;
    std::filesystem::create_directories(Source("/sub"));
    std::ofstream(Source("/plain.txt")) << "plain data";
    std::ofstream(Source("/sub/long file name.txt")) << "short-named";
    ASSERT_EQ(platform::SetShortName(Source("/sub/long file name.txt"), "LONGFI~1.TXT"), 0u);
    std::ofstream(Source("/linked.txt")) << "two names";
    std::filesystem::create_hard_link(Source("/linked.txt"), Source("/sub/second.txt"));
    // 30000 bytes make CopyEntry write this stream in three pieces of 10000, while the named
    // streams below fit in one piece.
    std::ofstream(Source("/streams.bin")) << std::string(30000, 'm');
    for (const auto& named : {std::make_pair("first", std::string("0123456789")),
                              std::make_pair("second", std::string(3000, 's'))}) {
      // The writer is told the full size when it is opened, takes the data through Append and
      // finishes with Commit.
      std::unique_ptr<platform::NamedStreamWriter> writer;
      ASSERT_EQ(platform::OpenNamedStream(Source("/streams.bin"), named.first, named.second.size(),
                                          &writer),
                0u);
      ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>(named.second.data()),
                               uint32_t(named.second.size())),
                0u);
      ASSERT_EQ(writer->Commit(), 0u);
    }
    {
      const int fd = open(Source("/sparse.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'b');
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), 0), 4096);
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), 1 << 20), 4096);
      // Extends the file to 2 MiB without writing, so it has a hole between its two blocks and
      // another at its end.
      ASSERT_EQ(ftruncate(fd, 2 << 20), 0);
      close(fd);
    }
    // CopyEntry goes by this attribute bit, not by the holes in the host file, when it marks the
    // data stream as sparse.
    ASSERT_EQ(platform::AddAttributeBits(Source("/sparse.bin"), FILE_ATTRIBUTE_SPARSE_FILE), 0u);
    std::ofstream(Source("/owned.txt")) << "owned";
    {
      // Another account owns it and holds its only explicit entry.
      std::string owner;
      ASSERT_TRUE(platform::SidFromString("S-1-5-21-1-2-3-1001", &owner));
      const std::string acl = platform::EncodeAcl(
          {{platform::ACCESS_ALLOWED_ACE_TYPE, 0, 0x1F01FF, "S-1-5-21-1-2-3-1001"}});
      const std::string path = Win(s, "/owned.txt");
      // Widening char by char is correct because the path is plain ASCII.
      const std::u16string wide(path.begin(), path.end());
      ASSERT_EQ(platform::SetNamedSecurityInfoW(
                    wide.c_str(), platform::SE_FILE_OBJECT,
                    platform::OWNER_SECURITY_INFORMATION | platform::DACL_SECURITY_INFORMATION,
                    owner.data(), nullptr, acl.data(), nullptr),
                0u);
    }
    std::ofstream(Source("/readonly.txt")) << "read only";
    std::ofstream(Source("/hidden.txt")) << "hidden";
    // Times are set once the contents are written, since a later write would replace them. Entries
    // go in sorted order, so the root gets 1000000000 and hidden.txt 1000000100. The two linked
    // names are one file: linked.txt sets 1000000200, and second.txt, the last entry, replaces it
    // with 1000001000.
    time_t stamp = kTime;
    for (const std::string& entry : Entries(Source(""))) {
      const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, Source(entry).c_str(), times, 0), 0) << entry;
      stamp += 100;
    }
    ASSERT_EQ(platform::Files()->SetAttributes(Win(s, "/readonly.txt"), FILE_ATTRIBUTE_READONLY),
              0u);
    ASSERT_EQ(platform::Files()->SetAttributes(Win(s, "/hidden.txt"), FILE_ATTRIBUTE_HIDDEN), 0u);
  }

  // The entries below a host folder ("" for itself, else "/a/b"), sorted.
  static std::vector<std::string> Entries(const std::string& root) {
    // The empty string stands for the root itself and sorts first. A folder's path is a prefix of
    // the paths below it, so a parent comes before its contents, which CopyTree relies on when it
    // reverses the folders.
    std::vector<std::string> entries{""};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      entries.push_back(entry.path().string().substr(root.size()));
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Copies one entry through the backup and restore sides; false when the
  // filter knew it already.
  bool CopyEntry(TQ::YInodeFilter& filter, const TQ::YVolume& volume, const std::string& relative) {
    const DrivePair& p = GetParam();
    YBackupFile in(1, YString(Win(p.source, relative).c_str()), 0x10);
    // Asked before the target is opened, so a file that is already known leaves the target
    // untouched.
    if (!filter.AddHandledFile(volume, in)) return false;
    const size_t sourceRoot = Win(p.source, "").size();
    // Swaps the root and keeps the rest. "C:\tree" is 7 characters, so "C:\tree\sub\second.txt"
    // keeps "\sub\second.txt" and becomes "D:\tree\sub\second.txt".
    const auto targetPath = [&](const YString& sourcePath) {
      return YString((Win(p.target, "") + std::string(sourcePath).substr(sourceRoot)).c_str());
    };
    const uint32_t attributes = in.GetAttributes();
    const bool directory = (attributes & 0x10) != 0;
    YBackupFile out;
    out.Initialize(kShortNameKey);
    // Initialize comes before Open. A directory has to be announced by option 0x08, since the
    // target does not exist yet and cannot tell what it is.
    out.Open(2, YString(Win(p.target, relative).c_str()), directory ? 0x08 : 0);
    // Path 0 is the file just opened and gets its short name here; further paths become hard links
    // to it. The link for linked.txt is asked for before anything under /sub has been copied, so
    // the restoring object has to provide that folder itself.
    out.CreateShortFilePath(in.GetPath(0).second);
    for (uint32_t i = 1; i < in.GetPathCount(); ++i)
      out.CreateHardlink(targetPath(in.GetPath(i).first), in.GetPath(i).second);
    // Attributes and times are handed over before any stream is written, and CopiesATreeWhole
    // later expects both to have survived the writes, on the read-only file too.
    out.SetAttributes(attributes);
    out.SetTime(in.GetCreateTime(), in.GetLastAccessTime(), in.GetLastWriteTime());
    for (const Stream& s : ReadStreams(in)) {
      // A sparse file's data stream says so, as the backup's header did.
      const uint32_t streamAttributes = s.id == 1 && (attributes & FILE_ATTRIBUTE_SPARSE_FILE)
                                            ? uint32_t(platform::STREAM_SPARSE_ATTRIBUTE)
                                            : 0u;
      // The header announces the whole length of the stream before its data follows in pieces. An
      // empty stream is just this header, as the loop below then writes nothing.
      const std::vector<uint8_t> header = RestoreHeader(
          s.id, streamAttributes, s.data.size(), TQ::YFileUtil::ToUtf16(YString(s.name.c_str())));
      std::shared_ptr<TQ::YStreamInfo> stream =
          out.AddStream(TQ::YHeapPtr<unsigned char>(header.data(), uint32_t(header.size())));
      for (size_t at = 0; at < s.data.size(); at += 10000)
        stream->Write(s.data.data() + at, uint32_t(std::min<size_t>(10000, s.data.size() - at)));
    }
    // Close returns the path the object was opened on, and GetPath still answers afterwards.
    EXPECT_EQ(std::string(out.Close()), std::string(out.GetPath())) << relative;
    return true;
  }

  // Files first, then folders deepest first, so a folder's times are set
  // after what it holds was written. Returns the entries the filter knew.
  std::vector<std::string> CopyTree() {
    const TQ::YVolume volume(YString(Win(GetParam().source, "").c_str()));
    TQ::YInodeFilter filter;
    std::vector<std::string> files, folders, known;
    // Sorted order decides which name of a linked file is copied: "/linked.txt" comes before
    // "/sub/second.txt", so the second is the one the filter knows.
    for (const std::string& entry : Entries(Source("")))
      (std::filesystem::is_directory(Source(entry)) ? folders : files).push_back(entry);
    std::reverse(folders.begin(), folders.end());
    for (const std::vector<std::string>* list : {&files, &folders})
      for (const std::string& entry : *list)
        if (!CopyEntry(filter, volume, entry)) known.push_back(entry);
    return known;
  }

  // True once mounting was attempted, whether or not it succeeded.
  bool mounted_ = false;
};

TEST_P(BackupFileTree, CopiesATreeWhole) {
  const DrivePair& p = GetParam();
  MakeTree();
  // A failed ASSERT inside MakeTree returns from that function alone, so the test has to stop
  // itself here.
  if (HasFatalFailure()) return;
  EXPECT_EQ(CopyTree(), std::vector<std::string>{"/sub/second.txt"});

  // Error output is merged in, so a missing folder fails the comparison as a difference does.
  EXPECT_EQ(ShellOutput("diff -r '" + Source("") + "' '" + Target("") + "' 2>&1"), "");
  struct stat first, second;
  ASSERT_EQ(stat(Target("/linked.txt").c_str(), &first), 0);
  ASSERT_EQ(stat(Target("/sub/second.txt").c_str(), &second), 0);
  // diff would accept two separate files of equal content; the same inode proves that the second
  // name is a link.
  EXPECT_EQ(first.st_ino, second.st_ino);
  // diff reads holes as zeros, so the layout of the sparse file needs its own comparison.
  EXPECT_EQ(DataRanges(Target("/sparse.bin")), DataRanges(Source("/sparse.bin")));

  for (const std::string& entry : Entries(Source(""))) {
    SCOPED_TRACE(entry);
    const auto mtime = [](const std::string& host) {
      return ShellOutput("stat -c %Y '" + host + "'");
    };
    EXPECT_EQ(mtime(Target(entry)), mtime(Source(entry)));
    // Data, named streams, security and sparse ranges, as backed up again.
    YBackupFile source(1, YString(Win(p.source, entry).c_str()), 0x10);
    YBackupFile target(1, YString(Win(p.target, entry).c_str()), 0x10);
    EXPECT_EQ(target.GetAttributes(), source.GetAttributes());
    EXPECT_EQ(target.GetLastWriteTime(), source.GetLastWriteTime());
    EXPECT_EQ(target.GetPathCount(), source.GetPathCount());
    EXPECT_EQ(std::string(target.GetPath(0).second), std::string(source.GetPath(0).second));
    const std::vector<Stream> sourceStreams = ReadStreams(source);
    EXPECT_TRUE(ReadStreams(target) == sourceStreams);
    std::vector<std::string> named;
    // The listing must succeed for each entry, but the names are checked for streams.bin alone.
    ASSERT_EQ(platform::ListNamedStreams(Target(entry), &named), 0u);
    if (entry == "/streams.bin") {
      EXPECT_EQ(named, (std::vector<std::string>{"first", "second"}));
    }
    if (p.image) {
      // getfattr prints the file name it was given along with the values. Changing into the folder
      // and passing the base name keeps the drive out of the output, so source and target can be
      // compared as text.
      const auto facts = [](const std::string& host) {
        return ShellOutput("cd \"$(dirname '" + host +
                           "')\" && getfattr -h -e hex -m '^(user\\.|system\\.ntfs_dos_name$|"
                           "system\\.ntfs_attrib$)' -d \"$(basename '" +
                           host + "')\" 2>/dev/null");
      };
      EXPECT_EQ(facts(Target(entry)), facts(Source(entry)));
    }
  }
  // Checked against the literal name as well, because the comparison above would also pass if
  // source and target had both lost it.
  std::string shortName;
  EXPECT_TRUE(platform::ShortNameOf(Target("/sub/long file name.txt"), &shortName));
  EXPECT_EQ(shortName, "LONGFI~1.TXT");
}

INSTANTIATE_TEST_SUITE_P(Drives, BackupFileTree,
                         ::testing::Values(DrivePair{"FolderDrive", 'C', 'D', false},
                                           DrivePair{"NtfsImage", 'E', 'F', true}),
                         [](const ::testing::TestParamInfo<DrivePair>& info) {
                           // The name becomes part of the test's name, where googletest accepts
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
