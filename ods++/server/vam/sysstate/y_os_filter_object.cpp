/*
 * Turns the registry's FilesNotToBackup lists into exclusions for the job. BackupInitialize reads
 * each value as a multi-string and passes its entries to AddFilesNotToBackupEntry, which expands
 * and splits an entry and calls AddExclude for it. One DriveRoots object serves the whole run, so
 * the volumes are listed at most once however many entries need them.
 */
#include "ods++/server/vam/sysstate/y_os_filter_object.h"

#include "ods++/server/vam/sysstate/blank_trim.h"
#include "platform/registry.h"
#include "platform/registry_security.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_vol_util.h"
#include "sup/core/os_version.h"
#include "sup/trace/trace.h"

namespace {

const char kFilesNotToBackup[] =
    "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";
constexpr uint32_t kAllDriveTypes = 0xFFFFFFFF;
// Major version in the high byte, minor in the low one: 0x602 is 6.2.
constexpr uint32_t kWindows8 = 0x602;

}  // namespace

const std::vector<TQ::YString>& YOsFilterObject::DriveRoots::Get() {
  // The flag, not an empty list, tells that the listing was done, so a machine without lettered
  // volumes is not scanned again at the next entry.
  if (m_listed) return m_roots;
  std::vector<TQ::YVolume> volumes;
  TQ::YVolUtil::BuildVolumeList(volumes, kAllDriveTypes);
  for (const TQ::YVolume& volume : volumes)
    if (volume.HasDriveLetterPath()) m_roots.push_back(volume.GetDriveLetterPath());
  m_listed = true;
  return m_roots;
}

YOsFilterObject::YOsFilterObject(const std::shared_ptr<YObject>& parent,
                                 const std::shared_ptr<YObjectInfo>& info)
    : YOsFilterObjectBase(parent, info) {}

YOsFilterObject::~YOsFilterObject() {}

void YOsFilterObject::BackupInitialize(const Context& context) {
  DriveRoots roots;
  TQ::YRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, kFilesNotToBackup, 0, platform::KEY_ALL_ACCESS);
  while (key.EnumValue()) {
    const TQ::YHeapPtr<unsigned char>& data = key.GetValueBuffer();
    TQ::YRegistryMultiString list;
    list.SetRawValue(data.Size(), static_cast<const unsigned char*>(data.GetBlock()));
    for (const char16_t* item = list.GetNextEntry(nullptr); item; item = list.GetNextEntry(item)) {
      const TQ::YString entry = TrimBlanks(TQ::YString(item));
      // A blank entry ends its value's list.
      if (entry.empty()) break;
      Trace(VAM_OSFLT, "Adding FilesNotToBackup exclude " + entry);
      AddFilesNotToBackupEntry(context, entry, roots);
    }
  }
  if (SvcGetOSVersion() >= kWindows8) {
    Trace(VAM_OSFLT, "Adding Windows 8 / Server 2012 Metro page file filter");
    // The entry has no ':', so it is excluded on each lettered volume.
    AddFilesNotToBackupEntry(context, "\\swapfile.sys", roots);
  }
  YOsFilterObjectBase::BackupInitialize(context);
}

void YOsFilterObject::AddFilesNotToBackupEntry(const Context& context, const TQ::YString& entry,
                                               DriveRoots& roots) {
  const TQ::YString expanded = TQ::YWinUtil::ExpandEnvironmentMacros(entry);
  const FilterRule rule = SplitFilterRule(expanded);
  // Tested after the expansion: "%SystemRoot%\Temp\*" has no ':' as written, but as
  // "C:\Windows\Temp\*" it names its volume and gives a single exclusion.
  if (expanded.find(':') != std::string::npos) {
    AddExclude(context, rule.folder, rule.fileSpec, rule.recursive);
    return;
  }
  // The roots end in a backslash, so a leading one is dropped from the folder: root "C:\" and
  // folder "\Temp" give "C:\Temp". An empty folder gives the root itself.
  const size_t skip = !rule.folder.empty() && rule.folder.front() == '\\' ? 1 : 0;
  const std::string relative = rule.folder.substr(skip);
  for (const TQ::YString& root : roots.Get())
    AddExclude(context, root + relative, rule.fileSpec, rule.recursive);
}
