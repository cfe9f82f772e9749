// Attributes set on an NTFS image keep the bits the volume owns: a link
// stays a link whatever a caller sets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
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
