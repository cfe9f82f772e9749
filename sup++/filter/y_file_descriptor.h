// One file selection rule's set of files: a directory (ending in "\"), a
// ";"-separated list of name patterns (matched without case), whether the
// set reaches the whole subtree, and where the directory lives (volume, its
// GUID path, the mount path the directory was named through), plus a report
// flag its users interpret. Stored and exchanged as the XML element
// "Descriptor".
//
// Equality and order look at path, fileSpec (both without case) and
// isRecursive only. Copies share one volume context. Not locked.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_volume.h"

class TiXmlElement;
class TiXmlNode;

namespace TQ {

class YFileDescriptor : public YBase {
 public:
  // Empty texts, an uninitialized volume, both flags false.
  YFileDescriptor();
  YFileDescriptor(const YString& fullPath, bool report);
  YFileDescriptor(const YString& directory, const YString& fileSpec, bool isRecursive, bool report);
  explicit YFileDescriptor(const TiXmlElement* element);
  YFileDescriptor(const YFileDescriptor& other);
  YFileDescriptor& operator=(const YFileDescriptor& other);
  ~YFileDescriptor() override {}

  // From a path whose last component is the pattern list; not recursive.
  // The directory takes its on-disk case. When the volume root exists, the
  // volume, mountPath and volumeGuid are filled in; a failing volume path
  // lookup throws (CRITICAL, the Win32 error, Win32). "*.*" is kept as "*".
  void Initialize(const YString& fullPath, bool report);
  void Initialize(const YString& directory, const YString& fileSpec, bool isRecursive, bool report);

  // Reads the attributes of element, whatever its name. Without mountPath
  // or volumeGuid the descriptor is rebuilt from the live system. A flag
  // that is neither "true", "false" nor a number throws 176 (SUP_EXC) and
  // leaves the fields read so far.
  void LoadFromXmlNode(const TiXmlElement* element);
  // Appends one "Descriptor" element as parent's last child.
  void SaveToXmlNode(TiXmlNode* parent) const;

  // path lies within the directory (at any depth) and its last component
  // matches fileSpec.
  bool CheckMatch(const YString& path) const;
  // The directory's last component; an empty path throws (CRITICAL, 36).
  YString FileName() const;
  // path with one trailing "\" and fileSpec; an empty path throws
  // (CRITICAL, 36).
  operator YString() const;

  bool operator==(const YFileDescriptor& other) const;
  bool operator!=(const YFileDescriptor& other) const { return !(*this == other); }
  bool operator<(const YFileDescriptor& other) const;

  const YString& GetPath() const { return m_path; }
  const YString& GetFileSpec() const { return m_filespec; }
  bool IsRecursive() const { return m_isRecursive; }
  bool IsReport() const { return m_report; }
  const YVolume& GetVolume() const { return m_volume; }
  const YString& GetVolumeGuid() const { return m_volumeGuid; }
  const YString& GetMountPath() const { return m_mountPath; }

 protected:
  // Derived descriptors that fill the fields from elsewhere set them
  // directly.
  YString m_path;
  YString m_filespec;
  bool m_isRecursive;
  bool m_report;
  YVolume m_volume;
  YString m_volumeGuid;
  YString m_mountPath;
};

}  // namespace TQ
