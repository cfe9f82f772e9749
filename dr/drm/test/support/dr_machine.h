// The machine of the disaster recovery tests, in a machine root: disk 0 a
// GPT image (ESP, MSR, C: holding C:\Windows), disk 1 an MBR image (active
// E:, a data volume mounted only at C:\Mnt\Data), disk 2 a USB image with
// U:, a removable R: and a folder drive D:. The ESP is the system
// partition.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/mount_database.h"
#include "platform/registry.h"
#include "platform/volume_table.h"
#include "sup++/test/support/disk_image_tools.h"
#include "sup/test/support/shell_output.h"

namespace dr_machine {

// Images, folders and machine.ini; before the machine is loaded.
inline void MakeFiles(const std::string& root) {
  MakeGptImage(DiskImagePath(root, 0), false);
  MakeEmptyImage(DiskImagePath(root, 1), 64ull << 20);
  SfdiskImage(DiskImagePath(root, 1),
              "label: dos\nlabel-id: 0x0badcafe\nunit: sectors\n\n"
              "disk.img1 : start=2048, size=40960, type=7, bootable\n"
              "disk.img2 : start=43008, size=40960, type=7\n");
  MakeEmptyImage(DiskImagePath(root, 2), 16ull << 20);
  SfdiskImage(DiskImagePath(root, 2),
              "label: dos\nlabel-id: 0x00005b00\nunit: sectors\n\n"
              "disk.img1 : start=2048, size=20480, type=7\n");
  for (const char* dir : {"C/Windows", "C/Mnt/Data", "E", "U", "R", "D", "Data", "ESP"})
    std::filesystem::create_directories(std::filesystem::path(root) / dir);
  std::ofstream(std::filesystem::path(root) / "machine.ini")
      << "[drives]\nC=C\nE=E\nU=U\nR=R\nD=D\n"
         "[disk0]\nimage=disk0.img\nbus=sata\n"
         "[disk1]\nimage=disk1.img\nbus=sata\n"
         "[disk2]\nimage=disk2.img\nbus=usb\n"
         "[volume:C]\npartitions=0:3\n[volume:E]\npartitions=1:1\n"
         "[volume:Data]\npartitions=1:2\n[volume:ESP]\npartitions=0:1\n"
         "[volume:U]\npartitions=2:1\n[volume:R]\ntype=removable\n";
}

inline platform::MachineVolume Volume(const std::string& key) {
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == key) return v;
  ADD_FAILURE() << "no volume " << key;
  return platform::MachineVolume();
}

// The system partition of the loaded machine, the volume of that key;
// the hive is written out for other processes.
inline void SetSystemPartition(const std::string& key) {
  const std::string device = "\\Device\\HarddiskVolume" + std::to_string(Volume(key).number);
  std::u16string value(device.begin(), device.end());
  HKEY setup = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\Setup", 0,
                                     platform::KEY_ALL_ACCESS, &setup, nullptr),
            0u);
  EXPECT_EQ(platform::RegSetValueEx(setup, u"SystemPartition", REG_SZ,
                                    reinterpret_cast<const uint8_t*>(value.c_str()),
                                    static_cast<uint32_t>((value.size() + 1) * 2)),
            0u);
  platform::RegCloseKey(setup);
  ASSERT_EQ(platform::FlushRegistry(), 0u);
}

// The folder mount of a volume in C: and the ESP as system partition.
inline void MountAndSetSystemPartition(const std::string& mounted = "Data",
                                       const std::string& folder = "Mnt\\Data\\") {
  ASSERT_EQ(platform::AddMountEntry({Volume(mounted).guid, 0, Volume("C").guid, folder}), 0u);
  SetSystemPartition("ESP");
}

// sfdisk's partition lines of an image without the device names, and its
// label id.
inline std::vector<std::string> PartitionTable(const std::string& image) {
  const DumpedTable table = SfdiskDump(image);
  std::vector<std::string> lines = {table.labelId};
  for (const DumpedPartition& p : table.partitions)
    lines.push_back(std::to_string(p.slot) + " " + std::to_string(p.start) + " " +
                    std::to_string(p.size) + " " + p.type + " " + p.uuid + " " + p.name + " " +
                    p.attrs + (p.bootable ? " bootable" : ""));
  return lines;
}

// Runs a ktdrtest program on the machine; its exit code, its output
// appended.
inline int RunKtdrtestAt(const std::string& program, const std::string& root,
                         const std::string& arguments, std::string* output) {
  const std::string command = "KT_MACHINE='" + root + "' '" + program + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The staged one.
inline int RunKtdrtest(const std::string& root, const std::string& arguments, std::string* output) {
  return RunKtdrtestAt(std::string(KT_STAGE_DIR) + "/win/x86_64/ktdrtest", root, arguments, output);
}

// A shell command's output as od prints it, one blank between bytes.
inline std::string OdBytes(const std::string& command) {
  std::string out;
  for (char c : ShellOutput(command + " | od -An -tx1 -v")) {
    if (c == '\n') c = ' ';
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A value of a host hive file by hivexget: its bytes in od's form, or a
// number's text.
inline std::string HiveValueBytes(const std::string& hive, const std::string& key,
                                  const std::string& value) {
  return OdBytes("hivexget '" + hive + "' '" + key + "' '" + value + "' 2>/dev/null");
}
inline std::string HiveNumber(const std::string& hive, const std::string& key,
                              const std::string& value) {
  std::string out =
      ShellOutput("hivexget '" + hive + "' '" + key + "' '" + value + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The keys and values of section postRestoreCommands of a "drp3cmd.ini".
inline std::vector<std::pair<std::string, std::string>> PostRestoreCommands(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> commands;
  std::istringstream in(text);
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') inSection = line == "[postRestoreCommands]";
    const size_t equals = line.find('=');
    if (inSection && equals != std::string::npos)
      commands.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return commands;
}

}  // namespace dr_machine
