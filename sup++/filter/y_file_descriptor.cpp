/*
 * Turns a path into a directory, a pattern list and the volume details that go with them, and
 * saves and reloads the result as XML. Both path constructors end in the single-path Initialize,
 * which fixes the case, splits the path and queries the volume. Loading fills the fields straight
 * from the attributes and falls back on Initialize when the mount path or volume GUID is missing.
 */
#include "sup++/filter/y_file_descriptor.h"

#include <tinyxml.h>

#include "platform/host_error.h"
#include "platform/volume_functions.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/status.h"
#include "sup/text/runtime_string.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YFileDescriptor";
// Used both to allocate the buffer and as the length told to Windows; the two must stay equal.
constexpr uint32_t kPathUnits = 260;

// A present attribute, or nothing.
bool ReadAttribute(const TiXmlElement* element, const char* name, YString* value) {
  // A missing attribute leaves value untouched, so a caller can keep what the field held before.
  const char* text = element->Attribute(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

YString AttributeOrEmpty(const TiXmlElement* element, const char* name) {
  YString value;
  ReadAttribute(element, name, &value);
  return value;
}

// The mount path Windows reports for a path: a drive mount loses its
// long-path prefix, a volume GUID mount keeps it.
YString VolumePathName(const YString& path) {
  YHeapPtr<char16_t> buffer(kPathUnits, "File descriptor path buffer");
  // Cleared first, so the code read after a failure cannot be left over from an earlier call.
  platform::SetLastError(0);
  if (!platform::GetVolumePathNameW(path, buffer, kPathUnits)) {
    const uint32_t error = platform::GetLastError();
    if (error != 0)
      YRaise(CRITICAL, error, YERROR_KIND_WIN32, __LINE__, kSource,
             "TQ::YFileDescriptor::Initialize");
  }
  YString mountPath(static_cast<const char16_t*>(buffer));
  if (mountPath.size() >= 6 && mountPath.compare(0, 4, "\\\\?\\") == 0 &&
      mountPath.c_str()[5] == ':')
    mountPath = YWinUtil::RemovePrependedLongPathPrefix(mountPath);
  return mountPath;
}

}  // namespace

YFileDescriptor::YFileDescriptor()
    : YBase("YFileDescriptor", true), m_isRecursive(false), m_report(false) {}

// Delegating first gives the flags defined values, and the destructor runs if Initialize throws.
YFileDescriptor::YFileDescriptor(const YString& fullPath, bool report) : YFileDescriptor() {
  Initialize(fullPath, report);
}

YFileDescriptor::YFileDescriptor(const YString& directory, const YString& fileSpec,
                                 bool isRecursive, bool report)
    : YFileDescriptor() {
  Initialize(directory, fileSpec, isRecursive, report);
}

YFileDescriptor::YFileDescriptor(const TiXmlElement* element) : YFileDescriptor() {
  LoadFromXmlNode(element);
}

// Fields are copied by hand here and in operator=, so a new field must be added to both.
YFileDescriptor::YFileDescriptor(const YFileDescriptor& other)
    : YBase(other),
      m_path(other.m_path),
      m_filespec(other.m_filespec),
      m_isRecursive(other.m_isRecursive),
      m_report(other.m_report),
      m_volume(other.m_volume),
      m_volumeGuid(other.m_volumeGuid),
      m_mountPath(other.m_mountPath) {}

YFileDescriptor& YFileDescriptor::operator=(const YFileDescriptor& other) {
  if (this == &other) return *this;
  m_path = other.m_path;
  m_filespec = other.m_filespec;
  m_isRecursive = other.m_isRecursive;
  m_report = other.m_report;
  m_volume = other.m_volume;
  m_volumeGuid = other.m_volumeGuid;
  m_mountPath = other.m_mountPath;
  return *this;
}

void YFileDescriptor::Initialize(const YString& fullPath, bool report) {
  const YString directory = YUtil::RemoveFileFromPath(fullPath, "\\");
  m_path = YUtil::AppendPathSep(YFileUtil::NormalizePathCase(directory), "\\");
  m_filespec = YUtil::GetFileFromPath(YFileUtil::NormalizePathCase(fullPath), "\\");
  const YString root = YUtil::AppendPathSep(YWinUtil::GetVolumeFromPath(m_path), "\\");
  // When the root is absent, the volume, mount path and GUID keep their earlier values and nothing
  // is thrown.
  if (YFileUtil::DoesFileExist(root)) {
    m_volume.Initialize(m_path);
    m_mountPath = VolumePathName(m_path);
    m_volumeGuid = m_volume.GetGuidPath();
  }
  // Only a list that is exactly "*.*" is replaced; "*.*;*.doc" stays as written.
  if (m_filespec == "*.*") m_filespec = "*";
  m_isRecursive = false;
  m_report = report;
}

void YFileDescriptor::Initialize(const YString& directory, const YString& fileSpec,
                                 bool isRecursive, bool report) {
  const YString fullPath =
      YUtil::AppendPathSep(YFileUtil::NormalizePathCase(directory), "\\") + fileSpec;
  // The single-path overload sets the recursive flag to false, so both flags are assigned after it
  // returns.
  Initialize(fullPath, false);
  m_isRecursive = isRecursive;
  m_report = report;
}

void YFileDescriptor::LoadFromXmlNode(const TiXmlElement* element) {
  m_path = YUtil::ConvertToOsPathSep(AttributeOrEmpty(element, "path"));
  try {
    m_volume.Initialize(m_path);
  } catch (const YError&) {
    // A stored path on a volume that is gone keeps the volume as it was.
  }
  // Without the attribute the present pattern stays, whereas a missing path attribute empties the
  // path.
  ReadAttribute(element, "fileSpec", &m_filespec);
  m_isRecursive = YUtil::StringToNumber<bool>(AttributeOrEmpty(element, "isRecursive"));
  m_report = YUtil::StringToNumber<bool>(AttributeOrEmpty(element, "report"));
  m_mountPath = YUtil::ConvertToOsPathSep(AttributeOrEmpty(element, "mountPath"));
  ReadAttribute(element, "volumeGuid", &m_volumeGuid);
  // The texts are passed by reference to the fields being rewritten. This works because the
  // overload joins them into a new text before changing either, and the flags go by value.
  if (m_mountPath.empty() || m_volumeGuid.empty())
    Initialize(m_path, m_filespec, m_isRecursive, m_report);
}

// Flags are written as 1 or 0, which loading reads back as numbers. The volume is not written;
// loading derives it from the path.
void YFileDescriptor::SaveToXmlNode(TiXmlNode* parent) const {
  TiXmlElement element("Descriptor");
  element.SetAttribute("path", m_path.c_str());
  element.SetAttribute("fileSpec", m_filespec.c_str());
  element.SetAttribute("isRecursive", m_isRecursive ? 1 : 0);
  element.SetAttribute("volumeGuid", m_volumeGuid.c_str());
  element.SetAttribute("mountPath", m_mountPath.c_str());
  element.SetAttribute("report", m_report ? 1 : 0);
  parent->InsertEndChild(element);
}

bool YFileDescriptor::CheckMatch(const YString& path) const {
  if (!YUtil::IsPathWithinPath(path, m_path)) return false;
  const size_t slash = path.rfind('\\');
  const YString name(slash == std::string::npos ? std::string(path) : path.substr(slash + 1));
  // SvcCheckMatch reports a match as 0.
  return SvcCheckMatch(MATCH_NO_CASE, m_filespec.c_str(), name.c_str()) == 0;
}

YString YFileDescriptor::FileName() const {
  if (m_path.empty())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YFileDescriptor::FileName");
  return YUtil::GetFileFromPath(YUtil::RemovePathSep(m_path, "\\"), "\\");
}

YFileDescriptor::operator YString() const {
  if (m_path.empty())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YFileDescriptor::operator class TQ::YString");
  // Removing and then appending also covers derived classes that set a path without the trailing
  // separator.
  return YUtil::AppendPathSep(YUtil::RemovePathSep(m_path, "\\"), "\\") + m_filespec;
}

bool YFileDescriptor::operator==(const YFileDescriptor& other) const {
  return Utf8icmp(m_path.c_str(), other.m_path.c_str()) == 0 &&
         Utf8icmp(m_filespec.c_str(), other.m_filespec.c_str()) == 0 &&
         m_isRecursive == other.m_isRecursive;
}

// Path decides first, then pattern; with both equal, the non-recursive descriptor comes first. It
// uses the same fields as operator==, so equal descriptors never sort apart.
bool YFileDescriptor::operator<(const YFileDescriptor& other) const {
  const int32_t path = Utf8icmp(m_path.c_str(), other.m_path.c_str());
  if (path != 0) return path < 0;
  const int32_t spec = Utf8icmp(m_filespec.c_str(), other.m_filespec.c_str());
  if (spec != 0) return spec < 0;
  return !m_isRecursive && other.m_isRecursive;
}

}  // namespace TQ
