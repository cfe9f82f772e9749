// What the disk service stand-in formatted a volume with, so that the
// volume facts (platform/volume_information.h) answer as for the new file
// system: kept by volume key in "vds.formats" of the machine root, which
// outlives a change of the volume's GUID. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct VolumeFormat {
  std::string fileSystem;  // "NTFS", "FAT32", "FAT", "ReFS"
  std::string label;
  uint32_t serial = 0;
  uint32_t clusterSize = 0;
  bool compressed = false;
};

// False when the volume was never formatted by the service.
bool FindVolumeFormat(const std::string& key, VolumeFormat* format);
void RecordVolumeFormat(const std::string& key, const VolumeFormat& format);

}  // namespace platform
