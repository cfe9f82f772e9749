// Mounting and unmounting hive files, and saving, restoring and replacing
// key trees as hive files.
#include <optional>

#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_registry_internal.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {

using namespace registry_detail;

void YRegistry::LoadHive(HKEY root, const YString& name, const YString& file) {
  const char* function = "TQ::YRegistry::LoadHive";
  try {
    // Besides freeing the mount point, this removes an earlier list entry for the same root and
    // name, so a remount is not listed twice.
    UnloadHive(root, name);
  } catch (const YError&) {
    // Nothing was mounted there, or it cannot be unmounted: the mount says.
  }
  YString path = file;
  // Both path conversions depend on the process-global object; without one the file name is used
  // as given.
  if (YGlobal* global = SvcGetGlobal()) {
    const YWinpeUtil& winpe = global->GetWinpeUtil();
    path = winpe.IsWinpeMode() ? winpe.MapWinpeRestorePath(file)
                               : YWinUtil::PrependLongPathPrefix(file);
  }
  // Windows demands the backup and restore privileges for mounting and unmounting; nothing here
  // enables them.
  uint32_t error =
      platform::RegLoadKey(root, Wide(name, function).c_str(), Wide(path, function).c_str());
  if (error != ERROR_SUCCESS)
    YRaiseInfo(REG, error, YERROR_KIND_WIN32, __LINE__, kSource, function, path.c_str());
  // Listed only after the mount succeeded, so the destructor does not try to unmount a hive this
  // object failed to load.
  m_loadedHives.emplace_back(root, name);
}

void YRegistry::UnloadHive(HKEY root, const YString& name) {
  // Names are compared exactly, case included, so pass the spelling given to LoadHive. The entry
  // goes before the unmount is tried: if that throws, the destructor will not try again. The break
  // is needed because erase invalidates the iterator.
  for (auto it = m_loadedHives.begin(); it != m_loadedHives.end(); ++it)
    if (it->first == root &&
        static_cast<const std::string&>(it->second) == static_cast<const std::string&>(name)) {
      m_loadedHives.erase(it);
      break;
    }
  UnloadHiveInternal(root, name);
}

void YRegistry::UnloadHiveInternal(HKEY root, const YString& name) {
  const char* function = "TQ::YRegistry::UnloadHiveInternal";
  // A hive whose root denies us would not flush; a failure here must not
  // keep the hive mounted.
  std::optional<YError> accessFailure;
  // Access is granted before the open, which asks for full rights. The local object lives only
  // inside this block, so its handle is closed before RegUnLoadKey, which fails while a key of the
  // hive is open.
  try {
    YRegistry hive;
    hive.GrantAccess(root, name);
    hive.Open(root, name, 0, platform::KEY_ALL_ACCESS);
    hive.Flush();
  } catch (const YError& error) {
    accessFailure = error;
  }
  uint32_t error = platform::RegUnLoadKey(root, Wide(name, function).c_str());
  // A failed unmount takes precedence over accessFailure, which is thrown only when the hive is
  // really gone.
  if (error != ERROR_SUCCESS)
    YRaiseInfo(REG, error, YERROR_KIND_WIN32, __LINE__, kSource, function, name.c_str());
  if (accessFailure) throw *accessFailure;
}

void YRegistry::SaveKey(const YString& file) {
  const char* function = "TQ::YRegistry::SaveKey";
  // RegSaveKey refuses to write over an existing file, so the old one is removed first. If the
  // save then fails, the old file is already lost.
  YFileUtil::DeleteFileW(file);
  uint32_t error = platform::RegSaveKey(Handle(), Wide(file, function).c_str(), nullptr);
  if (error != ERROR_SUCCESS)
    YRaiseInfo(REG, error, YERROR_KIND_WIN32, __LINE__, kSource, function, file.c_str());
}

void YRegistry::RestoreKey(const YString& file) {
  const char* function = "TQ::YRegistry::RestoreKey";
  // REG_FORCE_RESTORE lets the restore go ahead even when handles are open at or below the key.
  uint32_t error =
      platform::RegRestoreKey(Handle(), Wide(file, function).c_str(), REG_FORCE_RESTORE);
  if (error != ERROR_SUCCESS)
    YRaiseInfo(REG, error, YERROR_KIND_WIN32, __LINE__, kSource, function, file.c_str());
}

// Works on root and subkey directly and ignores this object's own key. Windows requires subkey to
// be the root of a hive.
void YRegistry::ReplaceKey(HKEY root, const YString& subkey, const YString& newFile,
                           const YString& oldFile) {
  const char* function = "TQ::YRegistry::ReplaceKey";
  uint32_t error =
      platform::RegReplaceKey(root, Wide(subkey, function).c_str(), Wide(newFile, function).c_str(),
                              Wide(oldFile, function).c_str());
  if (error != ERROR_SUCCESS)
    YRaiseInfo(REG, error, YERROR_KIND_WIN32, __LINE__, kSource, function, subkey.c_str());
}

}  // namespace TQ
