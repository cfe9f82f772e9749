// A volume of the machine: YVolumeCtx holds its data, YVolume is a light
// handle sharing one context. A volume opened by path takes its context
// from the process-wide volume manager (shared by every handle of that
// volume while the context is fresh); one built from a record has a
// context of its own that never enters the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_volume_plex.h"

namespace TQ {

class YVolumeCtx : public YBase {
 public:
  // In-memory records (they hold texts), passed by value.
  struct _tagVOL_INFO {
    YString guid;  // the volume key, normally "\\?\Volume{...}\"
    uint32_t clusterSize;
    YString fsType;
    YString label;
    uint32_t driveType;
    uint32_t serial;
    uint32_t volumeType;  // VDS volume type; 0 when not asked
    bool bootVolume;
    bool systemVolume;
    bool compressed;
    bool onSnapshot;
    bool readOnly;
  };
  struct _tagKERNEL_PATH {
    YString deviceName;
    YString symbolicName;
    YString identifier;
  };

  // Empty texts and lists, numbers and flags 0; the creation time now.
  YVolumeCtx();
  ~YVolumeCtx() override {}

  _tagVOL_INFO m_info;
  std::vector<std::pair<YString, YString>> m_mountPaths;  // mount path, GUID name there
  std::vector<YVolumePlex> m_plexes;
  std::vector<_tagKERNEL_PATH> m_kernelPaths;
  uint64_t m_created;  // seconds since 1970; the manager's age of a cached context
};

class YVolume : public YBase {
 public:
  YVolume();
  explicit YVolume(const YString& path);
  explicit YVolume(const YVolumeCtx::_tagVOL_INFO& info);
  YVolume(const YVolume& other);
  YVolume& operator=(const YVolume& other);
  ~YVolume() override {}

  // The manager's context of the path; its errors pass through.
  void Initialize(const YString& path);
  // A context of its own holding a copy of the record.
  void Initialize(const YVolumeCtx::_tagVOL_INFO& info);
  // A new empty context; the volume stays not initialized.
  void Initialize();
  bool IsInitialized() const { return m_initialized; }

  // The readers below that need a context throw (CRITICAL, 36) on a
  // volume that has none.
  uint32_t GetSerial() const;
  uint32_t GetClusterSize() const;
  bool IsCompressed() const;
  bool IsSystem() const;
  bool IsBoot() const;
  bool IsReadOnly() const;
  uint32_t GetVolumeType() const;
  YString GetVolumeTypeString() const;
  YString GetLabel() const;
  YString GetFsType() const;
  // Throws (SUP_EXC, 36) when not initialized.
  YString GetGuidPath() const;
  // Throws (CRITICAL, 36) when not initialized.
  operator YString() const;
  uint32_t GetDriveTypeW() const;
  YVolumeCtx::_tagVOL_INFO GetVolumeInfo() const;
  uint32_t GetPlexCount() const;
  uint32_t GetKernelPathCount() const;
  uint32_t GetMountPathCount() const;
  // Throw (CRITICAL, 36) for an index past the count.
  YVolumePlex GetPlex(uint32_t index) const;
  YVolumeCtx::_tagKERNEL_PATH GetKernelPath(uint32_t index) const;
  std::pair<YString, YString> GetMountPath(uint32_t index) const;
  bool HasDriveLetterPath() const;
  // Throws (CRITICAL, 64) when the volume has no drive root.
  YString GetDriveLetterPath() const;
  YString GetPrimaryMountPath() const;
  uint64_t GetVolumeSize() const;
  // Free bytes; all ones when the query fails.
  uint64_t GetVolumeFreeSpace() const;
  bool DoesMountPathExist(const YString& path) const;

  // Equal GUID paths without regard to ASCII case.
  bool operator==(const YVolume& other) const;
  bool operator!=(const YVolume& other) const { return !(*this == other); }
  // This GUID path is the greater: sorted volumes run in descending order.
  bool operator<(const YVolume& other) const;

  void AddPlex(const YVolumePlex& plex);
  // Throws (CRITICAL, 36) when not initialized.
  void AddKernelPath(const YVolumeCtx::_tagKERNEL_PATH& path);
  void AddMountPath(const std::pair<YString, YString>& path);

 private:
  void InitializeVariables();
  void CopyData(const YVolume& other);
  // The context of the "no test" readers; throws (CRITICAL, 36) without one.
  YVolumeCtx& Context(const char* function) const;

  std::shared_ptr<YVolumeCtx> m_ctx;
  bool m_initialized;
};

}  // namespace TQ
