// Files read stream by stream through the stream managers and written back
// through them, on the machine's own drives: C: a folder, E: and F: NTFS
// images (skipped with the reason without FUSE, mkntfs or ntfs-3g).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/backup_streams.h"
#include "platform/file_system.h"
#include "platform/host_backup_streams.h"
#include "platform/little_endian.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "sup++/test/support/crafted_streams.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_stream_info.h"
#include "sup++/win/y_win_backup_stream_manager.h"
#include "sup++/win/y_win_encrypted_stream_manager.h"
#include "sup++/win/y_win_handle.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/shell_output.h"

namespace {

using TQ::YBackupFileIo;
using TQ::YStreamInfo;

// One backup stream in memory: the id and name from its header and its whole data. ReadStreams
// fills these and WriteStreams turns them back into headers and writes.
struct Stream {
  uint32_t id;
  std::string name;
  std::vector<uint8_t> data;
};

// cmp exits with 0 only for equal content, so a missing file counts as different. The paths stand
// in single quotes and must not contain one.
bool SameFiles(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// One library machine serves the whole suite, while each test gets fresh e2e folders. Tests reach
// a file both by its Windows path (Win), which the stream managers use, and by its host path
// (Host), which the checks use.
class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("BackupStreamEndToEnd");
    const auto root = LibraryMachine::root();
    for (const char* dir : {"E", "F"}) std::filesystem::create_directories(root / dir);
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before ReloadMachine runs. The drive folders they name were made just above.
    std::ofstream(root / "machine.ini") << "[drives]\nC=C\nE=E\nF=F\n"
                                           "[volume:E]\nntfs=E.ntfs\nsize=32\n"
                                           "[volume:F]\nntfs=F.ntfs\nsize=32\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override { std::filesystem::create_directories(Host('C', "")); }
  // The checks are EXPECTs, so a leaked context is reported and the cleanup still runs.
  void TearDown() override {
    // Every backup context and raw open ended with its manager.
    EXPECT_EQ(platform::LiveBackupContexts(), 0u);
    EXPECT_EQ(platform::LiveEncryptedContexts(), 0u);
    std::error_code ignored;
    std::filesystem::remove_all(Host('C', ""), ignored);
    // The folders on E: and F: are removed while the images are still mounted, so the next test
    // finds them empty.
    if (mounted_) {
      std::filesystem::remove_all(Host('E', ""), ignored);
      std::filesystem::remove_all(Host('F', ""), ignored);
      platform::LeaveNtfsImages();
    }
  }
  // Skips the test without usable images.
  void MountImages() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    // Set before the mount is tried, so TearDown calls LeaveNtfsImages even after a failed
    // attempt.
    mounted_ = true;
    const uint32_t error = platform::UseNtfsImages();
    if (error != 0) GTEST_SKIP() << "the NTFS images could not be mounted (error " << error << ")";
    std::filesystem::create_directories(Host('E', ""));
    std::filesystem::create_directories(Host('F', ""));
  }

  // Win('E', "file.bin") is E:\e2e\file.bin and Host('E', "file.bin") is E/e2e/file.bin under the
  // machine's root: the same file. An empty name gives the folder itself.
  static std::string Win(char drive, const std::string& name) {
    return std::string(1, drive) + ":\\e2e" + (name.empty() ? "" : "\\" + name);
  }
  static std::string Host(char drive, const std::string& name) {
    return (LibraryMachine::root() / std::string(1, drive) / "e2e" / name).string();
  }

  // Every stream of the entry, read through the Win32 manager in reads of
  // readSize.
  static std::vector<Stream> ReadStreams(const std::string& path, uint32_t readSize = 65536) {
    // Declared before the manager, so the file is closed only after the manager has ended its
    // backup context.
    TQ::YWinUtil::YWinHandle file(TQ::YFileUtil::OpenForBackupRead(path.c_str()));
    TQ::YWinBackupStreamManager manager(file.Value(), YBackupFileIo::READ);
    std::vector<Stream> streams;
    std::vector<unsigned char> buffer(readSize);
    // A null stream ends the list. Each stream is read until Read returns 0 before the next one is
    // asked for, so its data is complete.
    while (std::shared_ptr<YStreamInfo> info = manager.GetNextStream()) {
      Stream stream{info->GetId(), std::string(info->GetName()), {}};
      while (uint64_t got = info->Read(buffer.data(), readSize))
        stream.data.insert(stream.data.end(), buffer.begin(), buffer.begin() + got);
      streams.push_back(std::move(stream));
    }
    return streams;
  }

  // Writes the streams to path with AddStream and Write; attributes of
  // each header as given.
  static void WriteStreams(const std::string& path, const std::vector<Stream>& streams,
                           const std::vector<uint32_t>& attributes, bool sparse = false) {
    TQ::YWinUtil::YWinHandle file(TQ::YFileUtil::OpenForBackupWrite(path.c_str(), false, 0));
    // Marked sparse before any data arrives, so that the ranges no block covers can stay holes.
    if (sparse) TQ::YFileUtil::SetFileSparse(file.Value());
    TQ::YWinBackupStreamManager manager(file.Value(), YBackupFileIo::WRITE);
    for (size_t i = 0; i < streams.size(); ++i) {
      const Stream& s = streams[i];
      // Streams beyond the end of the attributes list get 0, so a caller lists them only up to the
      // last one that matters.
      const std::vector<uint8_t> bytes =
          RestoreHeader(s.id, i < attributes.size() ? attributes[i] : 0, s.data.size(),
                        TQ::YFileUtil::ToUtf16(TQ::YString(s.name.c_str())));
      TQ::YHeapPtr<unsigned char> header(bytes.data(), uint32_t(bytes.size()), "test header");
      std::shared_ptr<YStreamInfo> info = manager.AddStream(header);
      // Pieces of 10000 bytes do not line up with the block or read sizes used elsewhere. A stream
      // of 4104 bytes takes one short write, one of 70000 takes seven, and an empty one has its
      // header added without any write.
      for (size_t at = 0; at < s.data.size(); at += 10000)
        info->Write(s.data.data() + at, uint32_t(std::min<size_t>(10000, s.data.size() - at)));
    }
  }

  // Start and SvcDeinitialize must be given the same flags.
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  bool mounted_ = false;
};

// Repeatable content that differs by seed: seed 1 begins 0, 17, 33 and seed 2 begins 1, 18, so
// mixed-up streams show in a comparison.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 131 + seed * 7) >> 3);
  return out;
}

// Replaces existing content; the temporary stream closes the file before the function returns.
void WriteHost(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The source has 4096 bytes of data at 0 and at 2 MiB and is 3 MiB long. The test checks how those
// ranges are split into streams, then that the copy has equal content and still has its holes.
TEST_F(EndToEnd, SparseFileTravelsAsBlocksAndStaysSparse) {
  const std::string source = Host('C', "sparse.bin");
  {
    const int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> block = Pattern(4096, 1);
    ASSERT_EQ(pwrite(fd, block.data(), block.size(), 0), 4096);
    ASSERT_EQ(pwrite(fd, block.data(), block.size(), 2 << 20), 4096);
    // Extends the file past its last block, so it ends in a hole whose length only the file size
    // tells.
    ASSERT_EQ(ftruncate(fd, 3 << 20), 0);
    close(fd);
  }
  // The holes alone do not give the entry its Windows sparse attribute, so it is set here.
  ASSERT_EQ(platform::AddAttributeBits(source, FILE_ATTRIBUTE_SPARSE_FILE), 0u);
  const std::vector<Stream> streams = ReadStreams(Win('C', "sparse.bin"));
  std::vector<uint32_t> ids;
  std::vector<size_t> sizes;
  for (const Stream& s : streams) {
    ids.push_back(s.id);
    sizes.push_back(s.data.size());
  }
  // Security data (3) comes first, then the data stream (1), then the sparse blocks (9). The data
  // stream is empty because the content travels in the blocks.
  ASSERT_EQ(ids, (std::vector<uint32_t>{3, 1, 9, 9, 9}));
  EXPECT_EQ(sizes[1], 0u);
  // A block is an 8-byte file offset followed by its data. The last one has an offset only, 3 MiB,
  // and so carries the file size past the final hole.
  EXPECT_EQ(sizes[2], 8u + 4096);
  EXPECT_EQ(sizes[3], 8u + 4096);
  EXPECT_EQ(sizes[4], 8u);
  EXPECT_EQ(platform::Get64(streams[4].data.data()), uint64_t(3) << 20);

  const std::string target = Host('C', "copy.bin");
  // The second attribute belongs to the data stream, the second in the list; the security stream
  // and the blocks get 0.
  WriteStreams(Win('C', "copy.bin"), streams, {0, platform::STREAM_SPARSE_ATTRIBUTE}, true);
  EXPECT_TRUE(SameFiles(source, target));
  const int fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The first hole must begin right behind the first block, which shows that the gap was not
  // filled with zeros.
  EXPECT_EQ(lseek(fd, 0, SEEK_HOLE), 4096);
  close(fd);
  struct stat facts;
  ASSERT_EQ(stat(target.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_size, 3 << 20);
  // st_blocks counts units of 512 bytes, so this compares the space in use with the 3 MiB length.
  EXPECT_LT(uint64_t(facts.st_blocks) * 512, uint64_t(3) << 20);
}

TEST_F(EndToEnd, NamedStreamsAndSecurityCrossNtfsImages) {
  MountImages();
  const std::string source = Host('E', "file.bin");
  WriteHost(source, Pattern(100000, 2));
  // Extended attributes in the user namespace appear on the NTFS image as named streams, which the
  // reading below returns with id 4.
  ASSERT_EQ(std::system(("setfattr -n user.first -v 0x0102030405 '" + source + "'").c_str()), 0);
  ASSERT_EQ(std::system(("setfattr -n user.second -v second-stream '" + source + "'").c_str()), 0);
  // Owner Administrators, group SYSTEM, a DACL giving Everyone full access.
  const char* kDescriptor =
      "0x0100048014000000240000000000000030000000"
      "01020000000000052000000020020000"
      "010100000000000512000000"
      "02001c000100000000001400ff011f00010100000000000100000000";
  ASSERT_EQ(std::system(
                ("setfattr -n system.ntfs_acl -v " + std::string(kDescriptor) + " '" + source + "'")
                    .c_str()),
            0);

  // With reads of 4096 the 100000 bytes take 24 full reads and one of 1696, so the data stream
  // crosses many read calls.
  const std::vector<Stream> streams = ReadStreams(Win('E', "file.bin"), 4096);
  std::vector<uint32_t> ids;
  for (const Stream& s : streams) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 1, 4, 4}));
  const std::string target = Host('F', "file.bin");
  WriteStreams(Win('F', "file.bin"), streams, {});

  EXPECT_TRUE(SameFiles(source, target));
  // getfattr prints the file name it was given. Changing into the folder leaves just file.bin in
  // both outputs, so they can be compared as whole texts.
  const auto named = [](const std::string& path) {
    return ShellOutput("cd \"$(dirname '" + path +
                       "')\" && getfattr -d -m '^user\\.' -e hex \"$(basename '" + path + "')\"");
  };
  EXPECT_EQ(named(source), named(target));
  // Keeps the comparison above from passing on two outputs that both lack the streams.
  EXPECT_NE(named(target).find("user.second"), std::string::npos);
  // The grep drops the line with the absolute path, which differs between the two drives, and
  // leaves only the descriptor.
  const auto acl = [](const std::string& path) {
    return ShellOutput("getfattr --absolute-names -n system.ntfs_acl -e hex '" + path +
                       "' | grep ntfs_acl=");
  };
  EXPECT_EQ(acl(source), acl(target));
}

// Starts from streams made in memory, so ids, names and data are compared with known values and
// not with another file.
TEST_F(EndToEnd, NamedStreamsOfAFolderDriveComeBackAsWritten) {
  const std::vector<Stream> written = {
      {1, "", Pattern(70000, 4)},
      {4, ":first:$DATA", Pattern(100, 5)},
      {4, ":second:$DATA", Pattern(200000, 6)},
  };
  WriteHost(Host('C', "named.bin"), {});
  WriteStreams(Win('C', "named.bin"), written, {});
  // Read in pieces of 4096 after writing in pieces of 10000, so the result must not depend on
  // where a write ended.
  std::vector<Stream> read = ReadStreams(Win('C', "named.bin"), 4096);
  ASSERT_FALSE(read.empty());
  // Reading puts a security stream in front that was not written here; it is removed so that the
  // two lists line up by index.
  EXPECT_EQ(read[0].id, 3u);
  read.erase(read.begin());
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(written[i].name);
    EXPECT_EQ(read[i].id, written[i].id);
    EXPECT_EQ(read[i].name, written[i].name);
    EXPECT_EQ(read[i].data, written[i].data);
  }
}

// --- raw encrypted files on a folder drive ---

// The raw export as the stand-in gives it, in one piece.
std::vector<uint8_t> Export(const std::string& windowsPath) {
  // The lambda captures nothing, as it is passed as a plain callback; the vector reaches it
  // through the context argument. Each call appends its piece and returns 0 to go on.
  std::vector<uint8_t> blob;
  void* context = nullptr;
  const std::u16string path = TQ::YFileUtil::ToUtf16(TQ::YString(windowsPath.c_str()));
  EXPECT_EQ(platform::OpenEncryptedFileRawW(path.c_str(), 0, &context), 0u);
  EXPECT_EQ(platform::ReadEncryptedFileRaw(
                [](uint8_t* data, void* out, uint32_t length) -> uint32_t {
                  static_cast<std::vector<uint8_t>*>(out)->insert(
                      static_cast<std::vector<uint8_t>*>(out)->end(), data, data + length);
                  return 0;
                },
                &blob, context),
            0u);
  platform::CloseEncryptedFileRaw(context);
  return blob;
}

TEST_F(EndToEnd, EncryptedFileExportsInOrderAndImportsEqual) {
  const std::string source = Host('C', "secret.bin");
  WriteHost(source, Pattern(200 * 1024, 3));
  ASSERT_EQ(platform::AddAttributeBits(source, FILE_ATTRIBUTE_ENCRYPTED), 0u);
  const std::vector<uint8_t> expected = Export(Win('C', "secret.bin"));
  // The export must be larger than the 204800 bytes of content, since it carries more than the
  // file's data.
  ASSERT_GT(expected.size(), 200u * 1024);

  std::vector<uint8_t> blob;
  std::vector<uint64_t> counts;
  {
    TQ::YWinEncryptedStreamManager manager(Win('C', "secret.bin").c_str(), false,
                                           YBackupFileIo::READ);
    std::shared_ptr<YStreamInfo> stream = manager.GetNextStream();
    ASSERT_TRUE(stream);
    std::vector<unsigned char> buffer(65536);
    for (;;) {
      const uint64_t got = stream->Read(buffer.data(), 65536);
      // Recorded before the test for 0, so the list also holds the closing empty read.
      counts.push_back(got);
      blob.insert(blob.end(), buffer.begin(), buffer.begin() + got);
      if (got == 0) break;
    }
  }
  EXPECT_EQ(blob, expected);
  // Makes the index size() - 2 below valid. The expected pattern is full reads, one shorter read,
  // then 0; an export just above 204800 bytes gives three full reads of 65536 first.
  ASSERT_GE(counts.size(), 3u);
  for (size_t i = 0; i + 2 < counts.size(); ++i) EXPECT_EQ(counts[i], 65536u);
  EXPECT_LT(counts[counts.size() - 2], 65536u);
  EXPECT_EQ(counts.back(), 0u);

  // A second link keeps the old inode in use, so the import's file is new.
  const std::string saved = Host('C', "saved.bin");
  std::filesystem::create_hard_link(source, saved);
  struct stat before;
  ASSERT_EQ(stat(source.c_str(), &before), 0);
  {
    TQ::YWinEncryptedStreamManager manager(Win('C', "secret.bin").c_str(), false,
                                           YBackupFileIo::WRITE);
    // Checked before AddStream, so it is the manager's constructor that removes the old file. The
    // content lives on under the second link and is the reference for the comparison below.
    EXPECT_FALSE(std::filesystem::exists(source)) << "the old file goes first";
    std::shared_ptr<YStreamInfo> stream = manager.AddStream(TQ::YHeapPtr<unsigned char>(24));
    for (size_t at = 0; at < blob.size(); at += 10000)
      stream->Write(blob.data() + at, uint32_t(std::min<size_t>(10000, blob.size() - at)));
  }
  // The manager has gone out of scope here, so the import is finished and the file closed before
  // it is compared.
  EXPECT_TRUE(SameFiles(saved, source));
  struct stat after;
  ASSERT_EQ(stat(source.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
}

// Counterpart to the file import: with the second argument true the entry is a directory, and
// opening it for writing must not delete it first, or inside.txt would be lost.
TEST_F(EndToEnd, EncryptedDirectoryImportKeepsWhatItHolds) {
  const std::string dir = Host('C', "vault");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/inside.txt") << "kept";
  ASSERT_EQ(platform::AddAttributeBits(dir, FILE_ATTRIBUTE_ENCRYPTED), 0u);
  const std::vector<uint8_t> blob = Export(Win('C', "vault"));
  ASSERT_FALSE(blob.empty());
  {
    TQ::YWinEncryptedStreamManager manager(Win('C', "vault").c_str(), true, YBackupFileIo::WRITE);
    std::shared_ptr<YStreamInfo> stream = manager.AddStream(TQ::YHeapPtr<unsigned char>(24));
    stream->Write(blob.data(), uint32_t(blob.size()));
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/inside.txt"));
}

}  // namespace
