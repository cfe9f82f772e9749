// ktdrtest: the recovery wizard's calls of the disaster recovery manager
// from a shell, on the machine KT_MACHINE names.
//   ktdrtest save FILE              the running system's model into FILE
//   ktdrtest show FILE [--save OUT] FILE's model printed, and saved to OUT
//   ktdrtest restore FILE [--deselect GUIDPATH]... [--finalize HIVE]
//                                   in WinPE mode, FILE's disks and volumes
//                                   rebuilt on this machine's disks but the
//                                   deselected volumes; prints the disk map
//                                   and the boot drive letter; with
//                                   --finalize prints "Waiting to finalize",
//                                   reads a line of its input while the
//                                   volumes' contents are restored, then
//                                   finalizes with HIVE as the restored
//                                   SYSTEM hive
// Exit code: 0, 2 for bad arguments, else the failing call's status.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "platform/ntfs_image.h"
#include "platform/program_path.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"

namespace {

using TQ::YString;
using TQ::YUtil::NumberToString;

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

// Windows paths pass as they are; host paths take their Windows form.
YString WindowsPath(const std::string& path) {
  if ((path.size() > 1 && path[1] == ':') || path.rfind("\\\\", 0) == 0)
    return YString(path.c_str());
  return YString(platform::ToWindowsPath(path).c_str());
}

// By value: the records' GUIDs sit in packed fields.
YString Guid(GUID value) { return TQ::YWinUtil::GuidToString(value); }

void Print(const YString& line) { std::printf("%s\n", line.c_str()); }

void PrintPartition(const TQ::YDisk::_tagPART_INFO& p) {
  YString line = "  partition " + NumberToString(p.index) + " style " + NumberToString(p.style) +
                 " offset " + NumberToString(p.offset) + " length " + NumberToString(p.length);
  if (p.style == 0) {
    line += " type " + NumberToString(uint32_t{p.mbr.type}) + " boot " +
            NumberToString(p.mbr.bootIndicator) + " hidden " + NumberToString(p.mbr.hiddenSectors);
  } else if (p.style == 1) {
    char16_t name[37] = {};
    std::memcpy(name, p.gpt.name, sizeof p.gpt.name);
    line += " type " + Guid(p.gpt.type) + " id " + Guid(p.gpt.id) + " attributes " +
            NumberToString(p.gpt.attributes) + " name \"" + YString(name) + "\"";
  }
  Print(line);
}

void PrintDisk(const TQ::YDisk& disk) {
  const TQ::YDisk::_tagDISK_INFO info = disk.GetDiskInfo();
  YString line = "disk " + NumberToString(info.index) + " style " + NumberToString(info.style) +
                 " size " + NumberToString(info.size) + " bus " + NumberToString(info.busType) +
                 " sector " + NumberToString(info.bytesPerSector) + " fixed " +
                 NumberToString(info.isFixed);
  line += info.style != 0 ? " gptId " + Guid(info.gptId)
                          : " mbrSignature " + NumberToString(info.mbrSignature);
  Print(line);
  std::vector<TQ::YDisk::_tagPART_INFO> partitions;
  disk.GetPartitions(partitions);
  for (const auto& partition : partitions) PrintPartition(partition);
}

void PrintVolume(const TQ::YVolume& volume) {
  const TQ::YVolumeCtx::_tagVOL_INFO info = volume.GetVolumeInfo();
  Print("volume " + info.guid + " fs " + info.fsType + " label \"" + info.label + "\" cluster " +
        NumberToString(info.clusterSize) + " driveType " + NumberToString(info.driveType) +
        " system " + NumberToString(info.systemVolume) + " boot " +
        NumberToString(info.bootVolume));
  for (uint32_t p = 0; p < volume.GetPlexCount(); ++p) {
    const TQ::YVolumePlex plex = volume.GetPlex(p);
    Print("  plex size " + NumberToString(plex.GetSize()) + " stripe " +
          NumberToString(plex.GetStripeSize()));
    for (uint32_t e = 0; e < plex.GetExtentCount(); ++e) {
      const auto extent = plex.GetExtent(e);
      Print("    extent disk " + NumberToString(extent.diskIndex) + " offset " +
            NumberToString(extent.offset) + " size " + NumberToString(extent.size));
    }
  }
  for (uint32_t k = 0; k < volume.GetKernelPathCount(); ++k) {
    const auto path = volume.GetKernelPath(k);
    Print("  kernelPath " + path.symbolicName + " " + path.deviceName);
  }
  for (uint32_t m = 0; m < volume.GetMountPathCount(); ++m)
    Print("  mountPoint " + volume.GetMountPath(m).first);
}

void PrintModel(const TQ::DR::YServerInfoContext& model) {
  Print("version " + model.GetVersion());
  Print("timeStamp " + NumberToString(model.GetTimeStamp()));
  Print("systemRoot " + model.GetSystemRoot());
  Print("bootPath " + model.GetBootPath());
  Print("p2vStatus " + model.GetP2VStatus());
  for (uint32_t i = 0; i < model.GetDiskCount(); ++i) PrintDisk(model.GetDisk(i));
  for (uint32_t i = 0; i < model.GetVolumeCount(); ++i) PrintVolume(model.GetVolume(i));
  for (uint32_t i = 0; i < model.GetLdmPackCount(); ++i) {
    const TQ::YLdmPack pack = model.GetLdmPack(i);
    YString line = "ldmPack " + pack.GetPackInfo().name + " disks";
    for (uint32_t d = 0; d < pack.GetDiskCount(); ++d)
      line += " " + NumberToString(pack.GetDisk(d));
    Print(line);
  }
}

int Restore(const TQ::DR::YServerInfoManager& manager, int argc, char** argv) {
  std::vector<YString> deselected;
  YString hive;
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if ((option != "--deselect" && option != "--finalize") || i + 1 >= argc) return -1;
    if (option == "--finalize")
      hive = YString(argv[i + 1]);
    else
      deselected.push_back(YString(argv[i + 1]));
  }
  SvcGetGlobal()->GetWinpeUtil().InitializePE(false);
  TQ::DR::YServerInfoRecoveryContext context;
  context.Initialize(WindowsPath(argv[2]));
  for (const YString& guidPath : deselected) {
    TQ::YVolumeCtx::_tagVOL_INFO info{};
    info.guid = guidPath;
    context.DeselectSourceVolume(TQ::YVolume(info));
  }
  for (const auto& pair : context.GetDiskRestoreMap())
    Print("source " + NumberToString(pair.first.GetIndex()) + " -> destination " +
          NumberToString(pair.second.GetIndex()));
  std::fflush(stdout);
  manager.RestoreServerInfo(context);
  Print(context.GetBootDriveLetter());
  if (hive.empty()) return 0;
  // The wizard waits here while the agent restores the volumes; the
  // registry object's restore would remember the hive.
  Print("Waiting to finalize");
  std::fflush(stdout);
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) std::clearerr(stdin);  // an ended input goes on too
  SvcGetGlobal()->GetWinpeUtil().SetRestoredSystemHive(hive);
  manager.FinalizeRestore(context);
  return 0;
}

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const TQ::DR::YServerInfoManager manager;
  if (command == "save" && argc == 3) {
    manager.Backup(WindowsPath(argv[2]));
    return 0;
  }
  if (command == "show" && (argc == 3 || (argc == 5 && std::string(argv[3]) == "--save"))) {
    TQ::DR::YServerInfoContext model;
    manager.LoadFromXmlFile(model, WindowsPath(argv[2]));
    PrintModel(model);
    if (argc == 5) manager.SaveAsXmlFile(model, WindowsPath(argv[4]));
    return 0;
  }
  if (command == "restore" && argc >= 3) {
    const int result = Restore(manager, argc, argv);
    if (result >= 0) return result;
  }
  std::fprintf(stderr,
               "usage: ktdrtest save FILE | show FILE [--save OUT]"
               " | restore FILE [--deselect GUIDPATH]... [--finalize HIVE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = platform::ProgramPathAsWindows(argv[0]);
  if (program.empty()) program = argv[0];
  char* startArgs[] = {&program[0], nullptr};
  // The rebuilt volumes are mounted on their folders while the library
  // runs, as the agent's host does, so files written through their letters
  // (the trace file on the boot drive too) land in the disk images.
  platform::UseNtfsImages();
  const uint32_t status = SvcInitialize(kFlags, 1, startArgs);
  if (status != 0) {
    platform::LeaveNtfsImages();
    std::fprintf(stderr, "ktdrtest: start-up failed with status %u\n", status);
    return 1;
  }
  int exitCode = 0;
  try {
    exitCode = Run(argc, argv);
  } catch (const TQ::YError& error) {
    std::fprintf(stderr, "ktdrtest: %s\n", error.GetSummary().c_str());
    exitCode = static_cast<int>(error.GetCcode());
  }
  SvcDeinitialize(kFlags);
  platform::LeaveNtfsImages();
  return exitCode;
}
