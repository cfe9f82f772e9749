// Volumes and files on a drive that is a real NTFS image. Without FUSE,
// mkntfs or ntfs-3g the tests are skipped with the reason.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/ntfs_image.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "sup++/test/support/system_partition.h"
#include "sup++/thread/y_event.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup/test/support/command_number.h"
#include "sup/test/support/library_machine.h"

namespace {

using TQ::YVolume;

// C:, the NTFS image E: and a removable R:.
class NtfsDrive : public ::testing::Test {
 protected:
  // The host directories behind E: and R: and the machine.ini that describes them must exist
  // before the reload, and the reload must precede the library start. Only E: is backed by an
  // image, E.ntfs; C: and R: are plain directories.
  static void SetUpTestSuite() {
    LibraryMachine::Create("NtfsDrive");
    const auto root = LibraryMachine::root();
    for (const char* dir : {"E", "R"}) std::filesystem::create_directories(root / dir);
    std::ofstream(root / "machine.ini")
        << "[drives]\nC=C\nE=E\nR=R\n[volume:E]\nntfs=E.ntfs\nsize=32\n"
           "[volume:R]\ntype=removable\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    ASSERT_TRUE(SetSystemPartition('C'));
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    // Set before the mount is tried, so TearDown also cleans up after a mount that failed halfway.
    // Without /dev/fuse it stays false, and TearDown, which runs after a skip too, has nothing to
    // undo.
    used_ = true;
    const uint32_t error = platform::UseNtfsImages();
    if (error != 0)
      GTEST_SKIP() << "mkntfs or ntfs-3g missing, or the mount failed (error " << error << ")";
    TQ::YEvent::Raise(0x40002, TQ::YVariant());  // no volume context from before the mount
  }
  // Even after a failure nothing stays mounted.
  void TearDown() override {
    if (used_) platform::LeaveNtfsImages();
  }

  // Two host views of E: to check the library against: Image is the raw file with the NTFS
  // structures, Drive the directory where its files appear.
  static std::string Image() { return (LibraryMachine::root() / "E.ntfs").string(); }
  static std::string Drive() { return (LibraryMachine::root() / "E").string(); }

  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
  bool used_ = false;
};

// All bits set lists C:, E: and R:; 3 leaves out the removable R: and keeps the other two.
TEST_F(NtfsDrive, VolumeListAndTheImagesOwnFacts) {
  namespace U = TQ::YVolUtil;
  std::vector<YVolume> all, fixed;
  U::BuildVolumeList(all, 0xFFFFFFFFu);
  ASSERT_EQ(all.size(), 3u);
  for (const YVolume& v : all) EXPECT_TRUE(U::IsGuidPath(v.GetGuidPath().c_str()));
  U::BuildVolumeList(fixed, 3);
  ASSERT_EQ(fixed.size(), 2u);
  const YVolume removable("R:\\");
  for (const YVolume& v : fixed) EXPECT_FALSE(v == removable);

  YVolume e("E:\\");
  EXPECT_EQ(std::string(e.GetFsType()), "NTFS");
  // The expected values come from the image's boot sector, not from the library: the low four
  // bytes of the serial number at offset 72, bytes per sector at 11 and sectors per cluster at 13.
  // With 512 and 8, for example, the cluster size is 4096.
  const std::string od = "od -An -j72 -N4 -tu4 '" + Image() + "'";
  EXPECT_EQ(e.GetSerial(), NumberFrom(od));
  const uint64_t bytesPerSector = NumberFrom("od -An -j11 -N2 -tu2 '" + Image() + "'");
  const uint64_t sectorsPerCluster = NumberFrom("od -An -j13 -N1 -tu1 '" + Image() + "'");
  EXPECT_EQ(e.GetClusterSize(), bytesPerSector * sectorsPerCluster);
  // Two zeros would also be equal and prove nothing.
  EXPECT_NE(e.GetClusterSize(), 0u);
  const uint64_t available =
      NumberFrom("stat -f -c %a '" + Drive() + "'") * NumberFrom("stat -f -c %S '" + Drive() + "'");
  // The library reports whole mebibytes, rounded down: 5,500,000 bytes available would give
  // 5,242,880.
  EXPECT_EQ(e.GetVolumeFreeSpace(), available >> 20 << 20);
  EXPECT_LT(e.GetVolumeFreeSpace(), 32ull << 20);  // the image's, not the host's
}

TEST_F(NtfsDrive, AttributesAreTheVolumesOwnAndMovesNeverReplace) {
  platform::FileSystem* files = platform::Files();
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(Drive() + "/" + name) << name;
  const uint32_t bits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
  ASSERT_EQ(files->SetAttributes("E:\\a.txt", bits), 0u);
  uint32_t read = 0;
  ASSERT_EQ(files->GetAttributes("E:\\a.txt", &read), 0u);
  // GetAttributes may report bits that can't be set, so only the settable ones are compared.
  EXPECT_EQ(read & platform::kSettableAttributes, bits);
  uint8_t raw[4] = {};
  // ntfs-3g shows a file's NTFS attributes under this name as four bytes. Hidden (2) and read-only
  // (1) both fall in the lowest, which comes first on a little-endian host.
  ASSERT_EQ(getxattr((Drive() + "/a.txt").c_str(), "system.ntfs_attrib", raw, sizeof raw), 4);
  EXPECT_EQ(raw[0] & bits, bits);
  // A user.* attribute would be a named stream of the file.
  char names[256];
  // A result of 0 is an empty list: the bits went into the NTFS attribute field and left no
  // extended attribute behind.
  EXPECT_EQ(listxattr((Drive() + "/a.txt").c_str(), names, sizeof names), 0);

  // The refused move must leave its source in place, since the next move starts from the same
  // a.txt.
  EXPECT_EQ(files->MoveFile("E:\\a.txt", "E:\\b.txt"), uint32_t(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(NumberFrom("stat -c %s '" + Drive() + "/b.txt'"), 5u);  // "b.txt" kept
  ASSERT_EQ(files->MoveFile("E:\\a.txt", "E:\\c.txt"), 0u);
  EXPECT_FALSE(std::filesystem::exists(Drive() + "/a.txt"));
  ASSERT_EQ(files->GetAttributes("E:\\c.txt", &read), 0u);
  EXPECT_EQ(read & bits, bits);  // NTFS marks a moved file for archiving
}

}  // namespace
