// A file set of a snapshot writer (an exclude, or a file of a
// component) as a file descriptor: its path expanded and in on-disk case,
// its volume, volume GUID path and mount path looked up, plus where the
// file set came from and the writer's backup type mask.
//
// Not locked: built by the snapshot manager, read afterwards.
#pragma once

#include <cstdint>

#include "platform/vss_requester.h"
#include "sup++/filter/y_file_descriptor.h"

class YVssFileDescriptor : public TQ::YFileDescriptor {
 public:
  enum DESCRIPTOR_TYPE : uint32_t {
    DESCRIPTOR_NONE = 0,
    DESCRIPTOR_WRITER_EXCLUDE = 1,
    DESCRIPTOR_FILE_GROUP = 2,
    DESCRIPTOR_DATABASE = 3,
    DESCRIPTOR_DATABASE_LOG = 4
  };

  YVssFileDescriptor();
  // One path, not recursive (as the base's path form).
  explicit YVssFileDescriptor(const TQ::YString& path);
  YVssFileDescriptor(const TQ::YString& directory, const TQ::YString& fileSpec, bool recursive);
  explicit YVssFileDescriptor(const TiXmlElement* element);
  YVssFileDescriptor(const YVssFileDescriptor& other) = default;
  YVssFileDescriptor& operator=(const YVssFileDescriptor& other) = default;
  ~YVssFileDescriptor() override {}

  // Fills the descriptor from a writer's file set. Throws
  // TQ::YError: CRITICAL with the HRESULT (COM) of a failing call; CRITICAL
  // with the Win32 error of a failed expansion; the volume look-up's error
  // (traced with the path and pattern as the writer gave them).
  void Initialize(platform::IVssWMFiledesc* file, DESCRIPTOR_TYPE type);
  // Looks the volume, its GUID path and the mount path of the unchanged
  // path up again (after a cluster volume was mounted anew). Throws the
  // look-up's TQ::YError after tracing it.
  void UpdateAfterVolumeChange();

  // Appends "Descriptor" with path, fileSpec, isRecursive, volumeGuid,
  // mountPath and type, in that order. The mask is not kept.
  void SaveToXmlNode(TiXmlNode* parent) const;
  // Absent texts are empty, absent isRecursive false, absent type 0.
  void LoadFromXmlNode(const TiXmlElement* element);

  // Each name of the mask followed by two blanks.
  TQ::YString GetTypeMaskDesc() const;

  // Test seam: called with the path before its volume is looked up; it may
  // throw the TQ::YError that a look-up would. Null: none.
  typedef void (*VolumeLookupSeam)(const TQ::YString& path);
  static void SetVolumeLookupSeam(VolumeLookupSeam seam);

  DESCRIPTOR_TYPE GetType() const { return m_type; }
  uint32_t GetBackupTypeMask() const { return m_backupTypeMask; }

 private:
  // Binds the volume to the path, takes its GUID path and mount path, and
  // drops the long-path prefix before a drive letter.
  void ResolveVolume();

  DESCRIPTOR_TYPE m_type = DESCRIPTOR_NONE;
  uint32_t m_backupTypeMask = 0;
};
