// Disk images for the disk tests, made and read back by the host's own
// partitioning tools (sfdisk, sgdisk, fdisk, mkntfs), so that what the disk
// classes report is checked against what real tools see in the image.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The standard output of a shell command (paths of the test's own
// temporary machine only); a test failure when it exits with an error.
inline std::string ToolOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << command;
    return output;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// The MBR layout of the disk tests: partition 1 active; slot 3 extended
// with two logical partitions (Windows numbers them 2 and 3).
constexpr char kMbrWithLogicalsScript[] =
    "label: dos\nlabel-id: 0x12345678\nunit: sectors\n\n"
    "disk.img1 : start=2048, size=20480, type=7, bootable\n"
    "disk.img3 : start=24576, size=81920, type=5\n"
    "disk.img5 : start=26624, size=20480, type=7\n"
    "disk.img6 : start=49152, size=20480, type=b\n";

// The image of disk N in a machine root.
inline std::string DiskImagePath(const std::string& root, uint32_t disk) {
  return root + "/disk" + std::to_string(disk) + ".img";
}

// A sparse image of size bytes.
inline void MakeEmptyImage(const std::string& path, uint64_t size) {
  std::ofstream(path, std::ios::trunc).close();
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// Writes an sfdisk script's table into the image.
inline void SfdiskImage(const std::string& path, const std::string& script) {
  const std::string scriptPath = path + ".sfdisk";
  std::ofstream(scriptPath) << script;
  ToolOutput("sfdisk -q '" + path + "' < '" + scriptPath + "'");
  unlink(scriptPath.c_str());
}

// One partition line of `sfdisk -d`, by its name's number.
struct DumpedPartition {
  uint32_t slot = 0;
  uint64_t start = 0, size = 0;  // sectors
  std::string type, uuid, name, attrs;
  bool bootable = false;
};

struct DumpedTable {
  std::string labelId;
  std::vector<DumpedPartition> partitions;
};

inline std::string DumpField(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return std::string();
  size_t begin = at + key.size() + 1, end;
  while (begin < line.size() && line[begin] == ' ') ++begin;
  if (begin < line.size() && line[begin] == '"') {
    end = line.find('"', ++begin);
  } else {
    end = line.find(',', begin);
  }
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

inline DumpedTable SfdiskDump(const std::string& path) {
  DumpedTable table;
  std::istringstream in(ToolOutput("sfdisk -d '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 10, "label-id: ") == 0) table.labelId = line.substr(10);
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos || line.compare(0, path.size(), path) != 0) continue;
    DumpedPartition p;
    p.slot = static_cast<uint32_t>(std::stoul(line.substr(path.size(), colon - path.size())));
    p.start = std::stoull(DumpField(line, "start"));
    p.size = std::stoull(DumpField(line, "size"));
    p.type = DumpField(line, "type");
    p.uuid = DumpField(line, "uuid");
    p.name = DumpField(line, "name");
    p.attrs = DumpField(line, "attrs");
    p.bootable = line.find("bootable") != std::string::npos;
    table.partitions.push_back(p);
  }
  return table;
}

// A GPT image of 128 MiB made by sgdisk: a 40 MiB ESP, a 16 MiB MSR and an
// 8 MiB basic data partition "Data" (attribute bit 63 when asked).
inline void MakeGptImage(const std::string& path, bool dataAttribute) {
  MakeEmptyImage(path, 128ull << 20);
  ToolOutput(
      "sgdisk -n 1:2048:+40M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+8M -t 3:0700 -c 3:Data " +
      std::string(dataAttribute ? "-A 3:set:63 " : "") + "'" + path + "'");
}

// Four bytes of the image at offset as `od -An -tx4` shows them.
inline uint32_t ImageWord(const std::string& path, uint64_t offset) {
  return static_cast<uint32_t>(std::stoul(
      ToolOutput("od -An -tx4 -j" + std::to_string(offset) + " -N4 '" + path + "'"), nullptr, 16));
}
