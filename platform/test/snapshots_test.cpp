// Snapshots of btrfs and NTFS-image drives and the shadow-copy paths that
// reach them: the files at the snapshot's moment, read-only, with the
// source volume's facts; the record in "snapshots/"; deletion and the
// clean-up of what an ended process left. Each kind is skipped where the
// machine lacks loop devices and the btrfs tools, or FUSE and ntfs-3g.
#include "platform/snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com.h"
#include "platform/file_queries.h"
#include "platform/file_system.h"
#include "platform/named_streams.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/test/support/temp_machine.h"
#include "platform/utf16_text.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "platform/win_path.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One drive kind per row: ini is a whole [volume:E] section that Use puts after the [drives]
// lines, and a row that is not available only adds to the skip text.
struct Kind {
  const char* name;
  const char* ini;
  bool available;
};

// Root is asked for as well as the loop control device, since mounting needs it; FindProgram gives
// an empty string when the tool is not there.
bool HasLoopAndBtrfs() {
  return geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 &&
         !platform::FindProgram("mkfs.btrfs").empty();
}
bool HasFuseAndNtfs3g() {
  return access("/dev/fuse", R_OK | W_OK) == 0 && !platform::FindProgram("ntfs-3g").empty();
}

// The machine is made by Use, once per drive kind, not in SetUp; the plain-folder test makes its
// own and leaves machine_ null.
class SnapshotsTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, when the loop's own clean-up was not reached. The images are
  // left here, before machine_ is destroyed with the fixture and removes its root.
  void TearDown() override {
    if (used_) platform::LeaveNtfsImages();
  }
  // The order matters: the directory for E must be there before WriteIni reloads the description,
  // and used_ is set before UseNtfsImages so that TearDown cleans up after a start that failed
  // halfway.
  bool Use(const Kind& kind) {
    machine_ = std::make_unique<TempMachine>();
    machine_->MakeDir("E");
    machine_->WriteIni(std::string("[drives]\nC=C\nE=E\n") + kind.ini);
    used_ = true;
    return platform::UseNtfsImages() == 0;
  }
  platform::MachineVolume VolumeE() {
    platform::MachineVolume volume;
    EXPECT_TRUE(platform::FindVolumeByLetter('E', &volume));
    return volume;
  }

  std::unique_ptr<TempMachine> machine_;
  bool used_ = false;
};

TEST_F(SnapshotsTest, APlainFolderIsNotSupportedAndNothingIsCopied) {
  TempMachine machine;
  platform::MachineVolume volume;
  ASSERT_TRUE(platform::FindVolumeByLetter('C', &volume));
  EXPECT_FALSE(platform::IsSnapshotSupported(volume));
  platform::Snapshot snapshot;
  GUID set{}, id{};
  platform::CoCreateGuid(&set);
  platform::CoCreateGuid(&id);
  EXPECT_EQ(platform::TakeSnapshot(volume, set, id, 0, &snapshot), ERROR_NOT_SUPPORTED);
  // The refusal must leave no record behind, and with no snapshot the device path below has
  // nothing to lead to.
  EXPECT_TRUE(platform::ListSnapshots().empty());
  std::string host;
  EXPECT_EQ(platform::ToHostPath("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\\x", &host),
            ERROR_PATH_NOT_FOUND);
}

// Both kinds run in one test, each on a machine of its own. A kind that cannot run is noted and
// passed over, and the skip is raised after the loop so that the other kind is still tested.
TEST_F(SnapshotsTest, AShadowCopyHoldsTheDriveAsItWasReadOnly) {
  const Kind kinds[] = {{"btrfs", "[volume:E]\nbtrfs=E.img\nsize=128\n", HasLoopAndBtrfs()},
                        {"ntfs", "[volume:E]\nntfs=E.ntfs\nsize=16\n", HasFuseAndNtfs3g()}};
  std::string skipped;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (!kind.available) {
      skipped += std::string(kind.name) + " not tested (no loop devices/btrfs or FUSE/ntfs-3g); ";
      continue;
    }
    ASSERT_TRUE(Use(kind));
    const std::string live = machine_->root() + "/E/f.txt";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the snapshot is taken.
    std::ofstream(live) << "old";
    {
      // The inner scope destroys the writer before the snapshot; the named stream must be complete
      // by then to be found in it.
      std::unique_ptr<platform::NamedStreamWriter> writer;
      ASSERT_EQ(platform::OpenNamedStream(live, "s", 3, &writer), 0u);
      ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>("one"), 3), 0u);
      ASSERT_EQ(writer->Commit(), 0u);
    }
    const platform::MachineVolume volume = VolumeE();
    ASSERT_TRUE(platform::IsSnapshotSupported(volume));
    GUID set{}, id{};
    platform::CoCreateGuid(&set);
    platform::CoCreateGuid(&id);
    platform::Snapshot snapshot;
    ASSERT_EQ(platform::TakeSnapshot(volume, set, id, 0, &snapshot), 0u);
    // Truncating rewrites the same file instead of replacing it, so the live file keeps its inode
    // for the comparison of file ids below.
    std::ofstream(live, std::ios::trunc) << "new";

    // For snapshot number 1 this is the prefix followed by "1\", the root directory of the shadow
    // copy.
    const std::string device =
        platform::kShadowCopyDevicePrefix + std::to_string(snapshot.number) + "\\";
    std::string host;
    ASSERT_EQ(platform::ToHostPath(device + "f.txt", &host), 0u);
    EXPECT_EQ(Read(host), "old");
    EXPECT_EQ(Read(live), "new");
    std::string stream;
    EXPECT_EQ(platform::ReadNamedStream(host, "s", &stream), 0u);
    EXPECT_EQ(stream, "one");
    struct stat a, b;
    ASSERT_EQ(stat(live.c_str(), &a), 0);
    ASSERT_EQ(stat(host.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "file ids are those at the snapshot";
    // Writes are refused as on a write-protected volume.
    HANDLE handle = nullptr;
    // The file does not exist in the snapshot, so this asks for a creation, which must fail for
    // write protection and not for a missing file.
    EXPECT_EQ(platform::Files()->CreateFile(device + "g.txt",
                                            platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                                            platform::CREATE_ALWAYS, 0, &handle),
              ERROR_WRITE_PROTECT);
    // The device is the volume root, the final path's form and the volume
    // of the source.
    char16_t root[300] = {};
    ASSERT_TRUE(platform::GetVolumePathNameW(platform::Utf8ToUtf16Text(device + "f.txt").c_str(),
                                             root, 300));
    std::string rootText;
    platform::Utf16ToUtf8Text(root, &rootText);
    EXPECT_EQ(rootText, device);
    ASSERT_EQ(platform::Files()->CreateFile(device + "f.txt", platform::GENERIC_READ,
                                            platform::FILE_SHARE_READ, platform::OPEN_EXISTING, 0,
                                            &handle),
              0u);
    std::string final;
    EXPECT_EQ(platform::GetFinalPath(handle, 0, &final), 0u);
    EXPECT_EQ(final, device + "f.txt");
    platform::Files()->CloseFile(handle);
    // The device path has to resolve to the GUID of E: itself, not to one of the snapshot's own.
    platform::PathPlace place;
    ASSERT_EQ(platform::LocatePath(device, &place), 0u);
    EXPECT_EQ(place.volumeGuid, volume.guid);

    // The record lists it; deleting it leaves nothing.
    const std::vector<platform::Snapshot> listed = platform::ListSnapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].volumeGuid, volume.guid);
    EXPECT_EQ(platform::DeleteSnapshot(id), 0u);
    EXPECT_TRUE(platform::ListSnapshots().empty());
    EXPECT_FALSE(std::filesystem::exists(snapshot.hostDir));
    // A second deletion finds no record, which shows that the first removed it and did not just
    // hide it from the list.
    EXPECT_EQ(platform::DeleteSnapshot(id), ERROR_FILE_NOT_FOUND);
    // Done while the machine still exists, because its destructor unsets KT_MACHINE and removes
    // the root. Clearing used_ keeps TearDown from leaving the images a second time.
    platform::LeaveNtfsImages();
    used_ = false;
    machine_.reset();
  }
  // Reached only when no ASSERT ended the test; a failed EXPECT still counts as a failure, since
  // gtest ranks failures above skips.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
