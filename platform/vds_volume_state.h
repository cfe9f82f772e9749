// Flags of volumes of the Virtual Disk Service stand-in, each kept by
// volume GUID in a file of the machine root: dismounted for good
// (VDS_VF_PERMANENTLY_DISMOUNTED, "vds.dismounted") until the volume is
// mounted again, and installable (VDS_VF_INSTALLABLE, "vds.installable").
// Safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// guid: "{...}", any case.
bool VolumePermanentlyDismounted(const std::string& guid);
void SetVolumePermanentlyDismounted(const std::string& guid, bool dismounted);
bool VolumeInstallable(const std::string& guid);
void SetVolumeInstallable(const std::string& guid, bool installable);

// Both sets read once, for a reading of the whole machine.
struct VolumeStates {
  std::vector<std::string> dismounted;
  std::vector<std::string> installable;
  static bool Holds(const std::vector<std::string>& guids, const std::string& guid);
};
VolumeStates ReadVolumeStates();

}  // namespace platform
