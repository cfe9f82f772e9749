// Attributes set on an NTFS image keep the bits the volume owns: a link
// stays a link whatever a caller sets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/reparse_data.h"
#include "platform/test/support/backup_drives.h"

namespace {

class NtfsAttributes : public BackupDrives {};

TEST_F(NtfsAttributes, SettingALinksAttributesKeepsItALink) {
  if (!UseImages()) GTEST_SKIP() << "no FUSE, mkntfs or ntfs-3g: NTFS images not mounted";
  ASSERT_EQ(mkdir(Host("E/dir").c_str(), 0777), 0);
  ASSERT_EQ(symlink(Host("E/dir").c_str(), Host("E/link").c_str()), 0);
  for (uint32_t bits : {0u, uint32_t(FILE_ATTRIBUTE_HIDDEN), uint32_t(FILE_ATTRIBUTE_ARCHIVE)}) {
    EXPECT_EQ(platform::Files()->SetAttributes("E:\\link", bits), 0u) << bits;
    struct stat st;
    ASSERT_EQ(lstat(Host("E/link").c_str(), &st), 0) << bits;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << bits;
    uint32_t attributes = 0;
    EXPECT_EQ(platform::Files()->GetAttributes("E:\\link", &attributes), 0u);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, bits & FILE_ATTRIBUTE_HIDDEN) << bits;
  }
}

}  // namespace

// A restore writes a link's reparse data into the file or folder it made,
// then opens the link itself to set its times, before what it points at
// exists (or when it points off the volume).
TEST_F(NtfsAttributes, AnEntryJustMadeALinkOpensItselfForWriting) {
  if (!UseImages()) GTEST_SKIP() << "no FUSE, mkntfs or ntfs-3g: NTFS images not mounted";
  machine_.MakeFile("E/file-link", "");
  ASSERT_EQ(mkdir(Host("E/folder-link").c_str(), 0777), 0);
  const auto bytes = [](const char* hex) {
    std::vector<uint8_t> out;
    for (const char* at = hex; at[0] && at[1]; at += 2)
      out.push_back(uint8_t(std::stoul(std::string(at, 2), nullptr, 16)));
    return out;
  };
  // A relative symbolic link to "missing"; a junction to Q:, a drive this
  // machine lacks.
  ASSERT_EQ(platform::StoreReparseData(
                Host("E/file-link"),
                bytes("0c0000a02800000000000e000e000e00010000006d0069007300730069006e0067006d00"
                      "69007300730069006e006700")),
            0u);
  ASSERT_EQ(platform::StoreReparseData(
                Host("E/folder-link"),
                bytes("030000a01c00000000000c000e0004005c003f003f005c0051003a00000051003a000000")),
            0u);
  const uint32_t writeAccess = 0x410C0003;
  const uint32_t itself = platform::FILE_FLAG_BACKUP_SEMANTICS |
                          platform::FILE_FLAG_OPEN_REPARSE_POINT |
                          platform::FILE_FLAG_SEQUENTIAL_SCAN;
  for (const char* path : {"E:\\file-link", "E:\\folder-link", "E:\\folder-link\\"}) {
    HANDLE h = nullptr;
    EXPECT_EQ(platform::Files()->CreateFile(path, writeAccess, platform::FILE_SHARE_READ,
                                            platform::OPEN_EXISTING, itself, &h),
              0u)
        << path;
    if (h) platform::Files()->CloseFile(h);
  }
  struct stat st;
  ASSERT_EQ(lstat(Host("E/folder-link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}
