// Disks and volumes built from their records, for the model and document
// tests; a library start on the test clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dr/drm/y_server_info_context.h"
#include "platform/clock.h"
#include "sup++/core/y_error.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/win_guid_util.h"
#include "sup/test/support/library_machine.h"

namespace drm_test {

inline TQ::YDisk Disk(uint32_t index, uint32_t bus = 11, bool fixed = true, uint32_t style = 0) {
  TQ::YDisk::_tagDISK_INFO info;
  info.index = index;
  info.style = style;
  info.busType = bus;
  info.isFixed = fixed;
  info.size = 1ull << 30;
  info.bytesPerSector = 512;
  info.vendor = "ACME";
  if (style == 0) info.mbrSignature = 0x1234 + index;
  return TQ::YDisk(info);
}

struct Extent {
  uint32_t disk;
  uint64_t offset;
};

// A volume with one plex of the given extents and its mount paths.
inline TQ::YVolume Volume(const std::string& guid, std::vector<Extent> extents,
                          std::vector<std::string> mounts, bool system = false, bool boot = false) {
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = guid.c_str();
  info.fsType = "NTFS";
  info.driveType = 3;
  info.clusterSize = 4096;
  info.systemVolume = system;
  info.bootVolume = boot;
  TQ::YVolume volume(info);
  TQ::YVolumePlex::_tagPLEX_INFO plexInfo{1 << 20, 0};
  TQ::YVolumePlex plex(plexInfo);
  for (const Extent& e : extents) plex.AddExtent({e.disk, 0, e.offset, 1 << 20});
  volume.AddPlex(plex);
  for (const std::string& m : mounts)
    volume.AddMountPath(std::make_pair(TQ::YString(m.c_str()), TQ::YString(guid.c_str())));
  return volume;
}

// The bytes of a host file.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A library start whose calendar time stands still.
class ModelSuite : public LibrarySuite {
 protected:
  static void SetUpTestSuite() {
    LibrarySuite::SetUpTestSuite();
    platform::StartTestClock();
  }
  static void TearDownTestSuite() {
    platform::StopTestClock();
    LibrarySuite::TearDownTestSuite();
  }
};

}  // namespace drm_test
