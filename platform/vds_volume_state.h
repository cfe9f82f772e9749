// Whether a volume of the Virtual Disk Service stand-in is dismounted for
// good (VDS_VF_PERMANENTLY_DISMOUNTED): kept by volume GUID in
// "vds.dismounted" of the machine root until the volume is mounted again.
// Safe from any thread.
#pragma once

#include <string>

namespace platform {

// guid: "{...}", any case.
bool VolumePermanentlyDismounted(const std::string& guid);
void SetVolumePermanentlyDismounted(const std::string& guid, bool dismounted);

}  // namespace platform
