// Questions about volume paths: the volume and GUID name that hold a path,
// drive-letter roots and volume GUID paths, where a mount path leads, the
// machine's volumes and the mount manager's kernel paths, and the backup
// state of cluster shared volumes. No state.
#pragma once

#include <cstdint>
#include <vector>

#include "sup++/text/y_string.h"
#include "sup++/win/y_volume.h"

namespace TQ {
namespace YVolUtil {

// A drive-letter path naming a whole volume ("C:", "c:\").
bool IsPathDriveLetter(const YString& path);
// Appends the volumes of that drive type (0xFFFFFFFF: all).
void BuildVolumeList(std::vector<YVolume>& out, uint32_t driveType);
YString GetVolumeTypeDescription(uint32_t type);
// The mount path of the volume that holds the path; a folder on which a
// volume is mounted belongs to the volume that holds the folder.
YString GetVolumePath(const YString& path);
uint32_t GetFirstVolumeDiskId(const YString& path);
// "\\?\Volume{GUID}" with a GUID that parses (prefix with case).
bool IsGuidPath(const YString& path);
void PrepareCSV(const YString& path);
void ClearCSV(const YString& path);
// The volume GUID name mounted at the mount path.
YString GetMountPathDestination(const YString& mountPath);
// The volume GUID name of the volume that holds the path; the volume path
// or the path itself when no better answer exists.
YString GetUniqueVolumeNameForPath(const YString& path);
// The path below the volume's first mount path.
YString GetPathForUniqueVolumeName(const YString& path, bool mountPathRequired);
void BuildKernelPathList(std::vector<YVolumeCtx::_tagKERNEL_PATH>& out);

}  // namespace YVolUtil
}  // namespace TQ
