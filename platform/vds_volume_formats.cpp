/*
 * Stores one text line per volume key in a file under the machine root and looks records up again
 * by key. Nothing is cached: a lookup scans the file from the start, and a record reads all lines,
 * leaves out the key's old one, appends the new one and replaces the file. One mutex spans each of
 * these operations, so threads of this process cannot lose each other's records.
 */
#include "platform/vds_volume_formats.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/machine.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

std::mutex g_mutex;

std::string FormatsPath() { return MachineRoot() + "/vds.formats"; }

// One line a volume: key, file system, serial, cluster size, compression,
// then the label (the rest of the line, which may hold blanks).
std::string Line(const std::string& key, const VolumeFormat& format) {
  // The longest result is 25 characters and the terminator: a 10-character serial, 10 digits, one
  // flag digit and four blanks.
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, " 0x%08X %u %d ", format.serial, format.clusterSize,
                format.compressed ? 1 : 0);
  return key + " " + format.fileSystem + numbers + format.label;
}

bool Parse(const std::string& line, std::string* key, VolumeFormat* format) {
  std::istringstream in(line);
  std::string serial;
  int compressed = 0;
  // Fields are split at blanks, so neither key nor file system may be empty or hold one, or the
  // later fields shift.
  if (!(in >> *key >> format->fileSystem >> serial >> format->clusterSize >> compressed))
    return false;
  format->serial = static_cast<uint32_t>(std::strtoul(serial.c_str(), nullptr, 16));
  format->compressed = compressed != 0;
  std::string rest;
  std::getline(in, rest);
  // Drops just the one blank that Line puts before the label: " My Disk" gives "My Disk", and a
  // label's own leading blanks survive.
  format->label = rest.empty() ? rest : rest.substr(1);
  return true;
}

}  // namespace

bool FindVolumeFormat(const std::string& key, VolumeFormat* format) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::ifstream in(FormatsPath());
  std::string line, held;
  bool found = false;
  VolumeFormat read;
  while (std::getline(in, line))
    if (Parse(line, &held, &read) && held == key) {
      *format = read;
      found = true;
    }
  return found;
}

void RecordVolumeFormat(const std::string& key, const VolumeFormat& format) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (MachineRootIsProvisional()) return;
  std::vector<std::string> lines;
  {
    std::ifstream in(FormatsPath());
    std::string line, held;
    VolumeFormat read;
    // Lines that do not parse are dropped here too, so they vanish at the next record.
    while (std::getline(in, line))
      if (Parse(line, &held, &read) && held != key) lines.push_back(line);
  }
  lines.push_back(Line(key, format));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  ReplaceFile(FormatsPath(), text);
}

}  // namespace platform
