/*
 * Restores registry hives by swapping files instead of writing over the ones in use. Hive files
 * are redirected into a staging folder as they are restored; once the pieces are done, the staged
 * hives are mounted under HKEY_LOCAL_MACHINE, edited there, dismounted and put in place of the
 * live ones. m_restoredHives carries the staged paths between these steps, and a cleared
 * m_replaceHives turns the second half off. Under WinPE this code neither redirects nor mounts
 * hives.
 */
#include <optional>
#include <set>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/sysstate/y_registry_object.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file_enum.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace {

const char kPrefix[] = "YRegistryObject ";
const char kReliability[] = "\\Microsoft\\Windows\\CurrentVersion\\Reliability";
const char kRestoreState[] = "\\CurrentControlSet\\Control\\BackupRestore\\SystemStateRestore";

TQ::YString FileName(const TQ::YString& path) { return TQ::YUtil::GetFileFromPath(path, "\\"); }

TQ::YString Expand(const TQ::YString& text) { return TQ::YWinUtil::ExpandEnvironmentMacros(text); }

}  // namespace

// Registry key names ignore case, so "system", "SYSTEM" and a hive file named "System" lead to the
// same mount.
TQ::YString YRegistryObject::GetMountName(const TQ::YString& name) { return "reg_restore_" + name; }

void YRegistryObject::RestoreBegin(const Context& context) {
  YRegistryObjectContext& registry = RegistryContext(context);
  LoadOptions(registry);
  YObject::RestoreBegin(context);
  // The folder has to be there before ProcessFileRenameOperations points hive files into it.
  registry.CreateHiveRestoreRoot();
}

// True means the file's paths have been changed. A base-class relocation of a single file already
// clears m_replaceHives for the whole context, and RestorePieces then mounts nothing.
bool YRegistryObject::ProcessFileRenameOperations(IFileRestore::Context& context,
                                                  YVamHeader& header) {
  auto* registry = dynamic_cast<YRegistryObjectContext*>(context->GetObjectContext());
  if (IFileRestore::ProcessFileRenameOperations(context, header)) {
    // Restored to another place: the live registry stays as it is.
    if (registry) registry->m_replaceHives = false;
    return true;
  }
  if (!registry) return false;
  if (!IsWinpe()) {
    if (!registry->IsHive(header)) return false;
    const TQ::YString path = header.GetFilePath(0);
    // The hive in use is not written to: C:\Windows\System32\config\SOFTWARE becomes SOFTWARE in
    // the staging folder. The path is read back afterwards, so the list holds the staged location.
    header.RelocateFilePaths(path, registry->m_hiveRestoreRoot + "\\" + FileName(path), false);
    registry->m_restoredHives.push_back(header.GetFilePath(0));
    return true;
  }
  if (registry->IsHiveSystem(header)) {
    const TQ::YString path = header.GetFilePath(0);
    TQ::ClassTrace(CRITICAL, kPrefix, "Adding restored system hive path " + path);
    if (TQ::YGlobal* global = SvcGetGlobal()) global->GetWinpeUtil().SetRestoredSystemHive(path);
  }
  return false;
}

void YRegistryObject::RestorePieces(const Context& context) {
  YVssObject::RestorePieces(context);
  if (IsWinpe()) return;
  YRegistryObjectContext& registry = RegistryContext(context);
  if (!registry.m_replaceHives) return;
  RestoreHives(registry);
}

// Mounts the hives before editing, since the edits reach them through their mount names, and
// dismounts each before swapping it, since a loaded hive keeps its file open.
void YRegistryObject::RestoreHives(YRegistryObjectContext& context) {
  std::vector<TQ::YString> mounted;
  std::set<TQ::YString> seen;
  for (const TQ::YString& path : context.m_restoredHives) {
    // The list is filled without a check for repeats, and a second load under the same mount name
    // would fail.
    if (!seen.insert(path).second) {
      TQ::ClassTrace(CRITICAL, kPrefix, "Not mounting already mounted hive: " + path);
      continue;
    }
    MountHive(context, path);
    mounted.push_back(path);
  }
  RestoreSoftwareHive(context);
  if (context.m_processSystemHive) RestoreSystemHive(context);
  std::optional<TQ::YError> failed;
  for (const TQ::YString& path : mounted) {
    DismountHive(context, path);
    if (!context.m_replaceHives) continue;
    try {
      ReplaceHive(context, path);
    } catch (const TQ::YError& error) {
      // Kept until the loop ends so that a failed swap does not stop the remaining hives from
      // being handled; with several failures the last one is thrown.
      failed = error;
    }
  }
  if (failed) throw TQ::YError(*failed);
}

void YRegistryObject::MountHive(YRegistryObjectContext& context, const TQ::YString& path) {
  TQ::ClassTrace(CRITICAL, kPrefix, "Mounting hive " + path);
  try {
    context.m_registry.LoadHive(HKEY_LOCAL_MACHINE, GetMountName(FileName(path)), path);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to mount hive " + path + " ", error);
    throw;
  }
}

void YRegistryObject::DismountHive(YRegistryObjectContext& context, const TQ::YString& path) {
  TQ::ClassTrace(CRITICAL, kPrefix, "Dismounting hive " + path);
  try {
    context.m_registry.UnloadHive(HKEY_LOCAL_MACHINE, GetMountName(FileName(path)));
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to dismount hive " + path + " ", error);
    throw;
  }
}

void YRegistryObject::ReplaceHive(YRegistryObjectContext& context, const TQ::YString& path) {
  const TQ::YString name = FileName(path);
  const YRegistryObjectContext::HiveKey live = context.GetHiveRestorePath(name);
  TQ::YString oldCopy;
  try {
    oldCopy = Expand("%systemroot%\\system32\\config\\old_" + name);
    // Frees the name for the copy that ReplaceKey leaves of the outgoing hive.
    if (TQ::YFileUtil::DoesFileExist(oldCopy)) TQ::YFileUtil::DeleteFileW(oldCopy);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix,
                   "Failed to delete previous restored hive " + oldCopy + " " +
                       TQ::YString(std::to_string(error.GetCcode())));
    throw;
  }
  TQ::ClassTrace(CRITICAL, kPrefix, "Replacing hive " + live.keyName + " " + path + " " + oldCopy);
  TQ::YRegistry registry;
  if (registry.DoesKeyExist(live.root, live.keyName)) {
    try {
      registry.ReplaceKey(live.root, live.keyName, path, oldCopy);
    } catch (const TQ::YError& error) {
      TQ::ClassTrace(CRITICAL, kPrefix,
                     "Failed to replace hive " + live.keyName + " " + path + " " + oldCopy);
      TQ::ClassTrace(CRITICAL, kPrefix, "", error);
      throw;
    }
  } else {
    TQ::ClassTrace(CRITICAL, kPrefix, "Hive not loaded, renaming to target location");
    // One rename over the file there: a deletion first would lose that
    // hive when the move then fails.
    TQ::YFileUtil::RenameFileReplacing(path, Expand("%systemroot%\\system32\\config\\" + name));
  }
  context.m_pendingRenames += oldCopy;
}

void YRegistryObject::RestoreSoftwareHive(YRegistryObjectContext&) {
  TQ::ClassTrace(CRITICAL, kPrefix, "Restoring software hive");
  try {
    TQ::YRegistry reliability;
    reliability.Open(HKEY_LOCAL_MACHINE, GetMountName("software") + kReliability, 0,
                     platform::KEY_ALL_ACCESS);
    for (const char* value : {"LastAliveStamp", "DirtyShutdown", "DirtyShutdownTime"}) {
      // A try of its own per value, so that one missing value does not keep the others from being
      // deleted.
      try {
        reliability.DeleteValue(value);
      } catch (const TQ::YError&) {
        // Not there: nothing to keep from the backup.
      }
    }
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to restore software hive ", error);
    throw;
  }
}

// Order matters: the CurrentControlSet link comes before the steps that go through it, and
// SetLastRestoreId comes last so that no key carried over from the live system can overwrite the
// new id.
void YRegistryObject::RestoreSystemHive(YRegistryObjectContext& context) {
  TQ::ClassTrace(CRITICAL, kPrefix, "Restoring system hive");
  try {
    const TQ::YString mount = GetMountName("system");
    TQ::YRegistry select;
    select.Open(HKEY_LOCAL_MACHINE, mount + "\\Select", 0, platform::KEY_ALL_ACCESS);
    const uint32_t current = select.GetValueDWORD("Current");
    select.Close();
    char controlSet[32];
    // At least three digits: Current 1 gives ControlSet001, 12 gives ControlSet012.
    snprintf(controlSet, sizeof controlSet, "ControlSet%3.3lu",
             static_cast<unsigned long>(current));
    const TQ::YString native = "\\Registry\\Machine\\" + mount + "\\";
    // A mounted hive has no CurrentControlSet of its own, as Windows makes that link for the
    // running system. Links take native paths, hence \Registry\Machine instead of
    // HKEY_LOCAL_MACHINE.
    TQ::YRegistry().CreateLink(native + "CurrentControlSet", native + controlSet);

    for (const TQ::YString& path : context.m_restoredHives)
      context.m_pendingRenames += Expand("%windir%\\system32\\config\\old_" + FileName(path));
    {
      // The braces end the enumeration before the folder itself is queued.
      TQ::YFileEnum files(context.m_hiveRestoreRoot, "*", false, false);
      while (files.Enum()) context.m_pendingRenames += files.GetPath();
    }
    // Queued after its files, as a folder can be deleted only once it is empty.
    context.m_pendingRenames += context.m_hiveRestoreRoot;
    context.m_pendingRenames.Commit();

    if (context.m_processKeysNotToRestore) {
      TQ::ClassTrace(CRITICAL, kPrefix, "Processing keys not to restore subkey");
      ProcessKeysNotToRestore(context);
    }
    SetLastRestoreId(context);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to restore system hive ", error);
    throw;
  }
}

// The id goes into the mounted hive, not the live registry, so it shows up once that hive is in
// use. Create makes the key when the backup lacks it.
void YRegistryObject::SetLastRestoreId(YRegistryObjectContext&) {
  try {
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, GetMountName("system") + kRestoreState, 0,
               platform::KEY_ALL_ACCESS);
    key.SetValueString("LastRestoreId", TQ::YWinUtil::GetGuidString());
    key.Close();
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to set final system state restore key ", error);
    throw;
  }
}
