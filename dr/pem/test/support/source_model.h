// Server-info documents of source machines for the volume page: disks of
// given sizes and volumes on them, saved where the disaster recovery
// object's restore puts the document.
#pragma once

#include <string>
#include <vector>

#include "dr/drm/y_server_info_context.h"
#include "dr/drm/y_server_info_manager.h"
#include "sup++/win/y_disk.h"
#include "sup++/win/y_volume.h"

namespace wizard_test {

// Builds a source machine's server-info document in memory and writes it as XML, so that a test
// describes the machine only by disk sizes and volumes. SourceModel turns the two lists into the
// disks and volumes of a context, and SaveSourceModel passes that context to the manager that
// writes the file. A SourceVolume names its disk by position in the size list, which is also the
// index the disk gets.
constexpr uint64_t kMiB = 1ull << 20;

struct SourceVolume {
  std::string label;
  uint32_t disk;
  bool boot;
  bool system;
};

inline TQ::DR::YServerInfoContext SourceModel(const std::vector<uint64_t>& diskSizes,
                                              const std::vector<SourceVolume>& volumes) {
  TQ::DR::YServerInfoContext model;
  for (uint32_t i = 0; i < diskSizes.size(); ++i) {
    TQ::YDisk::_tagDISK_INFO info;
    info.index = i;
    info.style = 0;
    info.busType = 11;  // SATA
    info.isFixed = true;
    info.size = diskSizes[i];
    info.bytesPerSector = 512;
    info.vendor = "ACME";
    info.product = "Disk " + std::to_string(i);
    info.mbrSignature = 0x5100 + i;
    model.AddDisk(TQ::YDisk(info));
  }
  for (size_t v = 0; v < volumes.size(); ++v) {
    TQ::YVolumeCtx::_tagVOL_INFO info{};
    // The last group has room for one digit, so the GUIDs keep their length for up to nine
    // volumes.
    const std::string guid =
        "\\\\?\\Volume{00000000-0000-0000-0000-00000000000" + std::to_string(v + 1) + "}\\";
    info.guid = TQ::YString(guid.c_str());
    info.fsType = "NTFS";
    info.label = TQ::YString(volumes[v].label.c_str());
    info.driveType = 3;
    info.clusterSize = 4096;
    info.bootVolume = volumes[v].boot;
    info.systemVolume = volumes[v].system;
    TQ::YVolume volume(info);
    TQ::YVolumePlex plex(TQ::YVolumePlex::_tagPLEX_INFO{16 * kMiB, 0});
    plex.AddExtent({volumes[v].disk, 0, kMiB, 16 * kMiB});
    volume.AddPlex(plex);
    // Letters follow the list order: the first volume is C:\, the second D:\.
    const std::string letter(1, static_cast<char>('C' + v));
    volume.AddMountPath({TQ::YString(letter + ":\\"), TQ::YString(guid.c_str())});
    model.AddVolume(volume);
  }
  return model;
}

inline void SaveSourceModel(const TQ::DR::YServerInfoContext& model, const std::string& path) {
  TQ::DR::YServerInfoManager().SaveAsXmlFile(model, TQ::YString(path.c_str()));
}

}  // namespace wizard_test
