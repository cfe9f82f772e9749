// RestoreServerInfo in process, on a recovery machine with one blank disk,
// from a document of one MBR disk: the deselected system volume restored
// anyway, a CD-ROM volume skipped, folder mounts made on the restored C:
// (but not one leading off it, nor one on a volume the document lacks),
// and a second restore that cleans no disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "model_fixture.h"
#include "platform/mount_database.h"
#include "platform/vds_model.h"
#include "sup++/test/support/disk_image_tools.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::YString;
using TQ::DR::YServerInfoManager;
using TQ::DR::YServerInfoRecoveryContext;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
const char kSystem[] = "\\\\?\\Volume{e0000000-0000-0000-0000-000000000001}\\";
const char kData[] = "\\\\?\\Volume{e0000000-0000-0000-0000-000000000002}\\";
const char kCd[] = "\\\\?\\Volume{e0000000-0000-0000-0000-000000000003}\\";

// A single flag fills both systemVolume and bootVolume, so a volume here has both roles or
// neither. The offset is given in MiB and written in bytes, so 9 becomes 9437184. The one extent
// lies on disk 0 and has the size of its plex, 8388608 bytes. The mounts text goes in unescaped
// and must already be XML.
std::string Volume(const char* guid, const char* label, uint32_t driveType, bool critical,
                   uint64_t offset, const std::string& mounts) {
  return std::string("<volume guid=\"") + guid + "\" fsType=\"NTFS\" label=\"" + label +
         "\" clusterSize=\"4096\" driveType=\"" + std::to_string(driveType) +
         "\" volumeType=\"10\" systemVolume=\"" + (critical ? "1" : "0") + "\" bootVolume=\"" +
         (critical ? "1" : "0") + "\" compressed=\"0\"><plex size=\"8388608\" stripeSize=\"0\">" +
         "<extent diskIndex=\"0\" type=\"2\" offset=\"" + std::to_string(offset * kMiB) +
         "\" size=\"8388608\" /></plex>" + mounts + "</volume>";
}

std::string Mount(const char* path, const char* guid) {
  return std::string("<mountPoint path=\"") + path + "\" destination=\"" + guid + "\" />";
}

// Builds a 32 MiB disk with three 8 MiB partitions and one volume on each. The partitions start at
// 1 + 8 * (i - 1) MiB, so at 1, 9 and 17, and the volume offsets below repeat those numbers.
// Change one side and the extents no longer fall on their partitions. The last partition ends at
// 25 MiB, inside the disk.
std::string Document() {
  std::string partitions;
  for (uint32_t i = 1; i <= 3; ++i)
    partitions += "<partition index=\"" + std::to_string(i) + "\" style=\"0\" length=\"8388608\" " +
                  "offset=\"" + std::to_string((1 + 8 * (i - 1)) * kMiB) +
                  "\" hiddenSectors=\"0\" bootIndicator=\"" + (i == 1 ? "1" : "0") +
                  "\" type=\"7\" />";
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
         "<serverInfo version=\"1.0\" timeStamp=\"1\" systemRoot=\"C:\\Windows\" bootPath=\"" +
         std::string(kSystem) +
         "\" p2vStatus=\"OK\"><disk index=\"0\" style=\"0\" cylinderCount=\"4\" "
         "tracksPerCylinder=\"255\" bytesPerSector=\"512\" size=\"33554432\" busType=\"11\" "
         "vendor=\"\" product=\"\" revision=\"\" serial=\"\" isFixed=\"1\" isSuperFloppy=\"0\" "
         "mbrSignature=\"4369\">" +
         partitions + "</disk>" + Volume(kSystem, "Sys", 3, true, 1, Mount("C:\\", kSystem)) +
         Volume(kData, "Data", 3, false, 9,
                Mount("D:\\", kData) + Mount("Q:\\Mnt\\D\\", kData) + Mount("C:\\Mnt\\D\\", kData) +
                    Mount("C:\\..\\Escape\\", kData)) +
         Volume(kCd, "Cd", 5, false, 17, "") + "</serverInfo>\n";
}

// Counts clean calls in the recorded VDS calls by an 11-character prefix. The trailing space is
// part of the match, so a longer method name that starts the same way does not count. Nothing here
// resets the record, so the count runs on across both restores.
size_t Cleans() {
  size_t cleans = 0;
  for (const std::string& call : platform::VdsCalls())
    cleans += call.compare(0, 11, "Disk.Clean ") == 0 ? 1 : 0;
  return cleans;
}

class RestoreServerInfo : public ::testing::Test {
 protected:
  // The order matters: the image, machine.ini and the document are written first, then the machine
  // is reloaded from them, and only then is the library started. Each temporary ofstream closes at
  // the end of its statement, so its file is complete before the reload. If the start fails, the
  // assertion returns before InitializePE.
  static void SetUpTestSuite() {
    LibraryMachine::Create("RestoreServerInfo");
    const std::string root = LibraryMachine::root().string();
    std::filesystem::create_directories(LibraryMachine::root() / "X");
    // The target is 64 MiB, twice the size of the disk in the document, so the restore has room to
    // spare.
    MakeEmptyImage(DiskImagePath(root, 0), 64 * kMiB);
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[drives]\nX=X\n[disk0]\nimage=disk0.img\nbus=sata\n";
    // The document lies on X:, a plain folder of the test machine, so cleaning disk 0 cannot take
    // it away.
    std::ofstream(LibraryMachine::root() / "X" / "serverinfo.xml") << Document();
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    SvcGetGlobal()->GetWinpeUtil().InitializePE(false);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
};

TEST_F(RestoreServerInfo, SelectionsDriveTypesAndASecondRestore) {
  YServerInfoRecoveryContext context;
  context.Initialize(YString("X:\\serverinfo.xml"));
  ASSERT_EQ(context.GetCandidateDiskMapCount(), 1u);
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  // Only the GUID is filled in. That is enough for the context to match this object to the source
  // volume, both here and in the restored check further down.
  info.guid = kSystem;
  const TQ::YVolume system(info);
  context.DeselectSourceVolume(system);
  const YServerInfoManager manager;
  {
    // The braces end this capture before the second restore opens its own, so the two sets of
    // messages are checked apart.
    TraceCapture trace({DR_TRACE});
    manager.RestoreServerInfo(context);
    EXPECT_TRUE(trace.Contains("Not restoring non-fixed volume Cd "));
    EXPECT_TRUE(trace.Contains("Not restoring mount path Q:\\Mnt\\D\\ "));
    EXPECT_TRUE(trace.Contains("Not restoring mount path D:\\ "));
    // The path starts on C:, which is restored, so it is not turned down like the Q: path. It is
    // tried and fails, hence the different message.
    EXPECT_TRUE(trace.Contains("Failed to restore mount path source C:\\..\\Escape\\ "));
  }
  // The folder mount on the restored C: is made again, the escaping one not.
  bool mounted = false;
  for (const platform::MountEntry& entry : platform::MountEntries()) {
    // Once a match is found the flag stays true. Entries hold the bare volume part, so the prefix
    // and the closing backslash are put back before the comparison with kData.
    mounted =
        mounted || (entry.folder == "Mnt\\D\\" && "\\\\?\\Volume" + entry.volume + "\\" == kData);
    EXPECT_EQ(entry.folder.find("Escape"), std::string::npos);
  }
  EXPECT_TRUE(mounted);
  EXPECT_FALSE(std::filesystem::exists(LibraryMachine::root() / "Escape"));
  EXPECT_TRUE(context.HasSourceVolumeBeenRestored(system));  // deselected, restored anyway
  // The expected letter is Y:, not the C: that the document gives the system volume.
  EXPECT_EQ(context.GetBootDriveLetter(), "Y:\\");
  EXPECT_EQ(Cleans(), 1u);
  // Drive letters come back with the restored system; files restored under
  // them meanwhile land on the new volumes.
  const TQ::YWinpeUtil& winpe = SvcGetGlobal()->GetWinpeUtil();
  EXPECT_EQ(std::string(winpe.MapWinpeRestorePath("D:\\file")), std::string(kData) + "file");

  TraceCapture trace({DR_TRACE});
  // The same context goes in again, because it is what remembers which source volumes are
  // restored.
  manager.RestoreServerInfo(context);
  EXPECT_TRUE(trace.Contains("Source volume Sys " + std::string(kSystem) + " already restored"));
  // The count covers both restores, so a total still at 1 means the second one cleaned nothing.
  EXPECT_EQ(Cleans(), 1u);
}

}  // namespace
