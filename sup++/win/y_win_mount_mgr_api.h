// The Windows mount manager "\\.\MountPointManager": its mount points (a
// symbolic link, the volume device it leads to, the volume's unique id as
// text), the unique ids back as bytes, links created and deleted, a chosen
// volume GUID name, and the highest free drive letter. No state; each call
// that talks to the mount manager opens it for itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YWinMountMgrApi : public YBase {
 public:
  struct _tagMOUNT_INFO {
    YString deviceName;    // "\Device\HarddiskVolumeN"
    YString symbolicName;  // "\DosDevices\X:" or "\??\Volume{...}"
    YString identifier;    // the unique id as text
  };

  YWinMountMgrApi() : YBase("YWinMountMgrApi", true) {}
  YWinMountMgrApi(const YWinMountMgrApi& other) : YBase(other) {}
  YWinMountMgrApi& operator=(const YWinMountMgrApi&) { return *this; }
  ~YWinMountMgrApi() override {}

  // Queries append in the mount manager's order; they never clear.
  void QueryMountPaths_All(std::vector<_tagMOUNT_INFO>& out) const;
  // The volume in a kernel device form or, failing that, as a link.
  void QueryMountPaths_DeviceName(const YString& volume, std::vector<_tagMOUNT_INFO>& out) const;
  void QueryMountPaths_SymbolicLink(const YString& link, std::vector<_tagMOUNT_INFO>& out) const;
  void AddVolumeMountPath(const YString& volume, const YString& mountPath) const;
  void DeleteVolumeMountPath(const YString& volume, const YString& link) const;
  // Tries every link; throws the last failure after the loop.
  void DeleteAllVolumeMountPaths(const YString& volume) const;
  // Leaves the volume with the one link of that GUID name.
  void SetVolumeGuid(const YString& volume, const YString& guidPath) const;
  // The highest free letter from Z down to C, as "X:\"; (CRITICAL, 178)
  // when none is free.
  YString AssignDriveLetter(const YString& volume) const;
  // Appends the 24 bytes of a "DMIO:ID:" text; (CRITICAL, 105) for another.
  static void ConvertStringIdentifierToBinary(const YString& id, std::vector<unsigned char>& out);

 private:
  HANDLE OpenMountMgr() const;
  void QueryMountPathsInternal(HANDLE handle, const YString& name, bool bySymbolicLink,
                               std::vector<_tagMOUNT_INFO>& out, bool forDeletion = false) const;
  void AddVolumeMountPath(HANDLE handle, const YString& volume, const YString& mountPath) const;
  void DeleteVolumeMountPath(HANDLE handle, const YString& volume, const YString& link) const;
  void DeleteAllVolumeMountPaths(HANDLE handle, const YString& volume) const;
  YString GetKernelDevicePath(const YString& path) const;
  YString GetKernelMountPath(const YString& path) const;
};

}  // namespace TQ
