/*
 * Turns a writer's file set into a file descriptor and carries it to and from XML. Initialize
 * settles the path first, since ResolveVolume derives the volume, its GUID path and the mount path
 * from it; UpdateAfterVolumeChange repeats just that second step. The XML holds the texts already
 * looked up, so loading does no look-up. The test seam is one global shared by all descriptors.
 */
#include "ods++/server/vam/vss/vss_file_descriptor.h"

#include <tinyxml.h>

#include <cstdlib>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_com.h"
#include "platform/expand_environment.h"
#include "platform/host_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace {

const char kSource[] = "ods++/server/vam/vss/vss_file_descriptor.cpp";
const char kPrefix[] = "YVssFileDescriptor ";
constexpr uint32_t kPathBufferBytes = 4096;
const char kLongPathPrefix[] = "\\\\?\\";
YVssFileDescriptor::VolumeLookupSeam g_volumeLookupSeam = nullptr;

// "\\?\X:..." : the prefix stands before a drive letter.
bool PrefixBeforeDriveLetter(const TQ::YString& path) {
  // The prefix takes positions 0 to 3, the drive letter 4 and the colon 5. "\\?\C:\data" matches;
  // "\\?\Volume{...}" has an "o" at position 5 and does not, so it keeps the prefix it cannot do
  // without.
  return path.size() > 5 && path.compare(0, 4, kLongPathPrefix) == 0 &&
         path.compare(5, 1, ":") == 0;
}

// The path with its environment variables expanded. A result beyond the
// first buffer is expanded again in a buffer of the size asked, never cut.
TQ::YString Expand(const TQ::YString& path) {
  const char16_t* source = path;
  // 4096 bytes hold 2048 UTF-16 units, and the call below counts in units, not bytes.
  uint32_t units = kPathBufferBytes / sizeof(char16_t);
  for (;;) {
    TQ::YHeapPtr<char16_t> buffer(units * uint32_t(sizeof(char16_t)),
                                  "File descriptor path buffer");
    // Cleared so that a zero result with no error can be told from a failure; the former gives an
    // empty path, the latter throws.
    platform::SetLastError(0);
    const uint32_t needed = platform::ExpandEnvironmentStringsW(source, buffer, units);
    if (needed == 0) {
      const uint32_t error = platform::GetLastError();
      if (error != 0)
        TQ::YRaise(CRITICAL, error, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
                   "YVssFileDescriptor::Initialize", VamDriver());
      return TQ::YString();
    }
    // The size returned includes the terminating null, so an equal count still fits. A result of
    // 3000 units fails the test against 2048 and is expanded again with 3000; the loop also covers
    // an environment that grows in between.
    if (needed <= units) return TQ::YString(static_cast<const char16_t*>(buffer));
    units = needed;
  }
}

}  // namespace

YVssFileDescriptor::YVssFileDescriptor() {}

YVssFileDescriptor::YVssFileDescriptor(const TQ::YString& path)
    : TQ::YFileDescriptor(path, false) {}

YVssFileDescriptor::YVssFileDescriptor(const TQ::YString& directory, const TQ::YString& fileSpec,
                                       bool recursive)
    : TQ::YFileDescriptor(directory, fileSpec, recursive, false) {}

YVssFileDescriptor::YVssFileDescriptor(const TiXmlElement* element) { LoadFromXmlNode(element); }

void YVssFileDescriptor::Initialize(platform::IVssWMFiledesc* file, DESCRIPTOR_TYPE type) {
  static const char kFunction[] = "YVssFileDescriptor::Initialize";
  m_type = type;
  platform::BSTR text = nullptr;
  VssCheck(file->GetPath(&text), __LINE__, kSource, kFunction);
  const TQ::YString given = TakeBstr(text);
  VssCheck(file->GetFilespec(&text), __LINE__, kSource, kFunction);
  const TQ::YString fileSpec = TakeBstr(text);
  bool recursive = false;
  VssCheck(file->GetRecursive(&recursive), __LINE__, kSource, kFunction);
#if KT_VAM_WINVER > 0x501
  // In builds for 0x501 or lower the mask is not read and keeps its value, 0 in a new descriptor.
  VssCheck(file->GetBackupTypeMask(&m_backupTypeMask), __LINE__, kSource, kFunction);
#endif

  TQ::YString prepared = given;
#if KT_VAM_WINVER >= 0x600
  // Without the global object the path goes on to the expansion as the writer gave it, neither
  // mapped nor prefixed.
  if (TQ::YGlobal* global = SvcGetGlobal()) {
    TQ::YWinpeUtil& winpe = global->GetWinpeUtil();
    prepared = winpe.IsWinpeMode() ? winpe.MapWinpeRestorePath(prepared)
                                   : TQ::YWinUtil::PrependLongPathPrefix(prepared);
  }
#endif
  // Expansion comes first, because the on-disk case can only be found for a path without variables
  // in it.
  m_path = TQ::YFileUtil::NormalizePathCase(Expand(prepared));
  // By Windows convention "*.*" also covers names without a dot; "*" says the same without
  // depending on that convention.
  m_filespec = fileSpec == "*.*" ? TQ::YString("*") : fileSpec;
  m_isRecursive = recursive;
  m_report = false;
  try {
    ResolveVolume();
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "Failed to construct file descriptor from path " + m_path + " ", error);
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "   Original descriptor Path:" + given + " Filespec:" + fileSpec +
                       " Is recursive: " + (recursive ? "true" : "false"));
    // Passed on with its code intact, since the component's backup set-up decides by the error
    // number whether to leave the file out or fail.
    throw;
  }
}

void YVssFileDescriptor::UpdateAfterVolumeChange() {
  try {
    ResolveVolume();
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to update file descriptor for path " + m_path + " ",
                   error);
    throw;
  }
}

void YVssFileDescriptor::SetVolumeLookupSeam(VolumeLookupSeam seam) { g_volumeLookupSeam = seam; }

// Works on m_path as it stands and changes it only at the end, so both look-ups still see a
// long-path prefix. If one of them throws, m_path is unchanged.
void YVssFileDescriptor::ResolveVolume() {
  // Runs ahead of the real look-up, so an error thrown by a test takes its place.
  if (g_volumeLookupSeam) g_volumeLookupSeam(m_path);
  m_volume.Initialize(m_path);
  m_volumeGuid = m_volume.GetGuidPath();
  m_mountPath = TQ::YVolUtil::GetVolumePath(m_path);
  // "\\?\C:\" becomes "C:\", while a mount path in volume GUID form stays as it is.
  if (PrefixBeforeDriveLetter(m_mountPath))
    m_mountPath = TQ::YWinUtil::RemovePrependedLongPathPrefix(m_mountPath);
  if (PrefixBeforeDriveLetter(m_path)) m_path = TQ::YWinUtil::RemovePrependedLongPathPrefix(m_path);
}

void YVssFileDescriptor::SaveToXmlNode(TiXmlNode* parent) const {
  // The base's element with the type in place of the report flag.
  TQ::YFileDescriptor::SaveToXmlNode(parent);
  // Relies on the base having just appended its element as the parent's last child; anything
  // appended after it would be changed instead.
  TiXmlElement* element = parent->LastChild()->ToElement();
  element->RemoveAttribute("report");
  element->SetAttribute("type", int(m_type));
}

void YVssFileDescriptor::LoadFromXmlNode(const TiXmlElement* element) {
  // TinyXML returns null for an absent attribute, which must not reach the string's constructor.
  auto text = [element](const char* name) {
    const char* value = element->Attribute(name);
    return TQ::YString(value ? value : "");
  };
  m_path = text("path");
  m_filespec = text("fileSpec");
  m_mountPath = text("mountPath");
  m_volumeGuid = text("volumeGuid");
  int number = 0;
  // An unreadable number counts as false, just as an absent one does; any number but 0 is true.
  m_isRecursive =
      element->QueryIntAttribute("isRecursive", &number) == TIXML_SUCCESS && number != 0;
  number = 0;
  m_type = element->QueryIntAttribute("type", &number) == TIXML_SUCCESS ? DESCRIPTOR_TYPE(number)
                                                                        : DESCRIPTOR_NONE;
}

TQ::YString YVssFileDescriptor::GetTypeMaskDesc() const {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{0x1, "VSS_FSBT_FULL_BACKUP_REQUIRED"},
                {0x2, "VSS_FSBT_DIFFERENTIAL_BACKUP_REQUIRED"},
                {0x4, "VSS_FSBT_INCREMENTAL_BACKUP_REQUIRED"},
                {0x8, "VSS_FSBT_LOG_BACKUP_REQUIRED"},
                {0x100, "VSS_FSBT_FULL_SNAPSHOT_REQUIRED"},
                {0x200, "VSS_FSBT_DIFFERENTIAL_SNAPSHOT_REQUIRED"},
                {0x400, "VSS_FSBT_INCREMENTAL_SNAPSHOT_REQUIRED"},
                {0x800, "VSS_FSBT_LOG_SNAPSHOT_REQUIRED"}};
  TQ::YString text;
  for (const auto& name : kNames)
    if (m_backupTypeMask & name.bit) text += TQ::YString(name.name) + "  ";
  // The summary names come on top of the single ones: 0xF gives four backup names and then the ALL
  // name, while 0x103 gives full backup, differential backup and full snapshot only.
  if ((m_backupTypeMask & 0xF) == 0xF) text += "VSS_FSBT_ALL_BACKUP_REQUIRED  ";
  if ((m_backupTypeMask & 0xF00) == 0xF00) text += "VSS_FSBT_ALL_SNAPSHOT_REQUIRED  ";
  return text;
}
