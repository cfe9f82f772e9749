// Backup streams between two NTFS images: data, named streams and the
// DACL that ntfs-3g keeps come across equal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_backup_streams.h"
#include "platform/test/support/backup_drives.h"
#include "platform/test/support/backup_stream_bytes.h"

namespace {

// Self-relative: owner Administrators, group SYSTEM, a DACL granting
// Everyone full control.
const char kDescriptor[] =
    "0x01000480"
    "30000000"  // owner
    "40000000"  // group
    "00000000"  // no SACL
    "14000000"  // DACL
    "02001c000100000000001400ff011f00010100000000000100000000"
    "01020000000000052000000020020000"
    "010100000000000512000000";

class NtfsBackupStreams : public BackupDrives {};

TEST_F(NtfsBackupStreams, DataStreamsDaclAndObjectIdCopyToASecondImage) {
  if (!UseImages()) GTEST_SKIP() << "no FUSE, mkntfs or ntfs-3g: NTFS images not mounted";
  // The file is 100003 bytes long, and its different ending would reveal a copy that lost or moved
  // the tail.
  machine_.MakeFile("E/src", std::string(100000, 'd') + "end");
  const std::string src = Host("E/src"), dst = Host("F/dst");
  ASSERT_EQ(system(("setfattr -n user.first -v one '" + src + "'").c_str()), 0);
  ASSERT_EQ(system(("setfattr -n user.second -v two-two '" + src + "'").c_str()), 0);
  ASSERT_EQ(system(("setfattr -n system.ntfs_acl -v " + std::string(kDescriptor) + " '" + src + "'")
                       .c_str()),
            0);

  ASSERT_EQ(system(("setfattr -n system.ntfs_object_id -v 0x00112233445566778899aabbccddeeff '" +
                    src + "'")
                       .c_str()),
            0);
  // The attributes set above must turn up as streams: security (3), data (1), two named streams
  // (4) and the object id (7).
  const auto streams = SplitStreams(ReadAllStreams(OpenRead("E:\\src")));
  EXPECT_EQ(StreamIds(streams), (std::vector<uint32_t>{3, 1, 4, 4, 7}));
  HANDLE out = OpenWrite("F:\\dst");
  ASSERT_EQ(WriteAllStreams(out, ReadAllStreams(OpenRead("E:\\src")), 4000), 0u);
  // The output is closed before the comparison, so the copy is complete when cmp reads it.
  Close(out);

  EXPECT_EQ(system(("cmp -s '" + src + "' '" + dst + "'").c_str()), 0);
  // The first line of getfattr's output names the file and would differ between source and copy,
  // so it is cut off. Without a line break find gives npos, npos + 1 is 0, and the whole text
  // stays.
  const auto attributes = [](const std::string& path, const std::string& options) {
    std::string text = Run("getfattr --absolute-names " + options + " '" + path + "' 2>&1");
    return text.substr(text.find('\n') + 1);  // past "# file: <path>"
  };
  EXPECT_EQ(attributes(dst, "-d -m '^user\\.'"), attributes(src, "-d -m '^user\\.'"));
  // Two empty lists would also be equal, so a known value is looked for as well.
  EXPECT_NE(attributes(src, "-d -m '^user\\.'").find("user.second=\"two-two\""), std::string::npos);
  EXPECT_EQ(attributes(dst, "-n system.ntfs_acl -e hex"),
            attributes(src, "-n system.ntfs_acl -e hex"));
  // These are the bytes of the access mask 0x001F01FF in kDescriptor, lowest byte first. Finding
  // them shows that the granted rights arrived.
  EXPECT_NE(attributes(dst, "-n system.ntfs_acl -e hex").find("ff011f00"), std::string::npos);
  EXPECT_EQ(attributes(dst, "-n system.ntfs_object_id -e hex"),
            attributes(src, "-n system.ntfs_object_id -e hex"));
  EXPECT_NE(attributes(dst, "-n system.ntfs_object_id -e hex").find("0x00112233"),
            std::string::npos);
  // Reading and writing streams keeps a context between calls; none may be left once both are
  // finished.
  EXPECT_EQ(platform::LiveBackupContexts(), 0u);
}

TEST_F(NtfsBackupStreams, SparseBlocksAreTheRunsOfNonZeroClusters) {
  if (!UseImages()) GTEST_SKIP() << "no FUSE, mkntfs or ntfs-3g: NTFS images not mounted";
  const std::string src = Host("E/sparse"), dst = Host("F/sparse");
  MakeSparseFile(src);
  const std::string bytes = ReadAllStreams(OpenRead("E:\\sparse"));
  const auto streams = SplitStreams(bytes);
  // This must stop the test on failure, because the lines below index the streams up to number 4.
  ASSERT_EQ(StreamIds(streams), (std::vector<uint32_t>{3, 1, 9, 9, 9}))
      << "ntfs-3g marks a file written past its end sparse";
  EXPECT_EQ(streams[1].attributes, uint32_t(platform::STREAM_SPARSE_ATTRIBUTE));
  // A sparse block starts with a 64-bit offset, so 8 bytes mean that the last one carries no data.
  EXPECT_EQ(streams[4].data.size(), 8u);

  HANDLE out = OpenWrite("F:\\sparse");
  ASSERT_EQ(WriteAllStreams(out, bytes), 0u);
  Close(out);
  // cmp reads holes as zeros, so equal content does not yet show that the copy is sparse.
  EXPECT_EQ(system(("cmp -s '" + src + "' '" + dst + "'").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. Less space allocated than the file's length means that
  // holes were kept.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size));
}

TEST_F(NtfsBackupStreams, RawEncryptedOpensAreRefused) {
  if (!UseImages()) GTEST_SKIP() << "no FUSE, mkntfs or ntfs-3g: NTFS images not mounted";
  machine_.MakeFile("E/f", "x");
  void* context = nullptr;
  EXPECT_EQ(platform::OpenEncryptedFileRawW(u"E:\\f", 0, &context), uint32_t(ERROR_NOT_SUPPORTED));
  // E:\g was never made, yet an import is refused with the same error as an export, not with one
  // about a missing file.
  EXPECT_EQ(platform::OpenEncryptedFileRawW(u"E:\\g", platform::CREATE_FOR_IMPORT, &context),
            uint32_t(ERROR_NOT_SUPPORTED));
  // Neither refused open may hand out a context, since the caller would have nothing to close.
  EXPECT_EQ(context, nullptr);
}

}  // namespace
