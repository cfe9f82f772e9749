/*
 * Saves registry keys to hive files, brings them back, and opens a key to the Everyone group.
 * Names and paths arrive as UTF-8 and pass through ToWide just before the host call; text it
 * cannot convert counts as ERROR_INVALID_NAME and takes the same failure path as a refusal by the
 * host. Loading, saving and restoring first resolve an index and a file name to a path, and a
 * failure there is returned unchanged. The three save functions differ only in the arguments they
 * give to Save. Host failures end as status 85.
 */
#include <string>

#include "platform/host_error.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_registry.h"
#include "sup/winext/win_ext_registry_text.h"
#include "sup/winext/win_ext_table.h"

using winext::ToWide;

namespace {

const uint32_t kRegistryFailed = 85;
const uint32_t kPathSize = 1024;

int32_t Code(uint32_t error) { return static_cast<int32_t>(error); }

uint32_t Resolve(uint32_t index, const char* file, std::string* path) {
  char buffer[kPathSize];
  uint32_t status = SvcGetPathName(index, file, sizeof buffer, buffer);
  if (status == SVC_OK) *path = buffer;
  return status;
}

// A null subkey saves key itself. Otherwise the subkey is opened here and closed here; the
// caller's own handle is never closed.
uint32_t Save(uint32_t level, HKEY key, const char* subkey, uint32_t index, const char* file,
              bool uncompressed) {
  std::string path;
  uint32_t status = Resolve(index, file, &path);
  if (status != SVC_OK) return status;
  HKEY opened = nullptr;
  if (subkey) {
    std::u16string wide;
    uint32_t error = ToWide(subkey, &wide)
                         ? platform::RegCreateKeyEx(key, wide.c_str(), REG_OPTION_BACKUP_RESTORE,
                                                    platform::KEY_ALL_ACCESS, &opened, nullptr)
                         : ERROR_INVALID_NAME;
    if (error != ERROR_SUCCESS) {
      Msg(level, "Wrg: Unable to open key %s (%ld)", subkey, Code(error));
      return kRegistryFailed;
    }
    key = opened;
  }
  // The attributes are reset first because a read-only file cannot be deleted, and the delete
  // comes before the save because RegSaveKey refuses a file that exists. Neither result is
  // checked, as having no earlier file is a normal case.
  SvcSetEntryAttributes(0, path.c_str(), FILE_ATTRIBUTE_NORMAL);
  SvcDeleteFile(0, path.c_str());
  std::u16string widePath;
  uint32_t error = ERROR_INVALID_NAME;
  const _tagSYSGLB* g = SvcGetGlobalDataEx();
  // Major and minor are packed into one number so that a single comparison orders them: 5.1 gives
  // 0x501 and passes, 5.0 gives 0x500 and does not.
  bool xpOrLater = (g->osMajor << 8 | g->osMinor) >= 0x501;
  // An uncompressed save needs the request, the imported entry point and a recent enough system.
  // If one is lacking, the plain save runs instead and the caller is not told.
  if (ToWide(path.c_str(), &widePath))
    error = uncompressed && g_pfnRegSaveKeyExW && xpOrLater
                ? g_pfnRegSaveKeyExW(key, widePath.c_str(), nullptr, REG_NO_COMPRESSION)
                : platform::RegSaveKey(key, widePath.c_str(), nullptr);
  if (opened) platform::RegCloseKey(opened);
  if (error != ERROR_SUCCESS) {
    // This failure is logged as CRITICAL whatever level was passed; level applies only to the
    // failed opening of the subkey.
    Msg(CRITICAL, "Wrg: Unable to save hive %s to %s (%ld)", subkey ? subkey : "", path.c_str(),
        Code(error));
    return kRegistryFailed;
  }
  SvcSetEntryAttributes(0, path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return SVC_OK;
}

}  // namespace

// A null subkey reaches the host as an empty name, since ToWide accepts null. The hive stays
// loaded until SvcExtRegUnloadHive is called with the same key and subkey.
uint32_t SvcExtRegLoadHive(uint32_t level, HKEY key, const char* subkey, uint32_t index,
                           const char* file) {
  std::string path;
  uint32_t status = Resolve(index, file, &path);
  if (status != SVC_OK) return status;
  std::u16string wideKey, wideFile;
  uint32_t error = ToWide(subkey, &wideKey) && ToWide(path.c_str(), &wideFile)
                       ? platform::RegLoadKey(key, wideKey.c_str(), wideFile.c_str())
                       : ERROR_INVALID_NAME;
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Wrg: Unable to load hive %s as %s (%ld)", path.c_str(), subkey ? subkey : "",
      Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegUnloadHive(uint32_t level, HKEY key, const char* subkey) {
  std::u16string wide;
  uint32_t error =
      ToWide(subkey, &wide) ? platform::RegUnLoadKey(key, wide.c_str()) : ERROR_INVALID_NAME;
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(level, "Reg: Failed to unload hive %s (%lu)", subkey ? subkey : "", error);
  return kRegistryFailed;
}

uint32_t SvcExtRegSaveKey(uint32_t level, HKEY key, const char* subkey, const char* file) {
  return Save(level, key, subkey, 0, file, false);
}

uint32_t SvcExtRegSaveKeyToLocation(uint32_t level, HKEY key, const char* subkey, uint32_t index,
                                    const char* file) {
  return Save(level, key, subkey, index, file, false);
}

uint32_t SvcExtRegSaveKeyExHive(uint32_t level, HKEY key, const char* subkey, const char* file) {
  return Save(level, key, subkey, 0, file, true);
}

uint32_t SvcExtRegRestoreKey(uint32_t level, HKEY key, uint32_t index, const char* file,
                             uint32_t flags) {
  std::string path;
  uint32_t status = Resolve(index, file, &path);
  if (status != SVC_OK) return status;
  std::u16string wide;
  uint32_t error = ToWide(path.c_str(), &wide) ? platform::RegRestoreKey(key, wide.c_str(), flags)
                                               : ERROR_INVALID_NAME;
  if (error == ERROR_SUCCESS) return SVC_OK;
  // Sets the last error so that the message shows this failure as osEr too, even when the
  // conversion failed and no registry call was made.
  platform::SetLastError(error);
  Msg(level, "Reg: Replace registry keys, RegRestoreKey failed, osRtn:%ld osEr:%ld temp:%s",
      Code(error), Code(platform::GetLastError()), path.c_str());
  return kRegistryFailed;
}

uint32_t SvcExtRegReplaceKey(uint32_t, HKEY key, const char* subkey, const char* newFile,
                             const char* backupFile) {
  // Both file names are used as given, without Resolve. An old backup is removed first so that its
  // name is free for the replaced hive.
  SvcDeleteFile(0, backupFile);
  std::u16string wideKey, wideNew, wideBackup;
  uint32_t error =
      ToWide(subkey, &wideKey) && ToWide(newFile, &wideNew) && ToWide(backupFile, &wideBackup)
          ? platform::RegReplaceKey(key, wideKey.c_str(), wideNew.c_str(), wideBackup.c_str())
          : ERROR_INVALID_NAME;
  if (error == ERROR_SUCCESS) return SVC_OK;
  Msg(CRITICAL, "Wrg: Unable to restore hive %s from %s,%s (%ld)", subkey ? subkey : "",
      newFile ? newFile : "", backupFile ? backupFile : "", Code(error));
  return kRegistryFailed;
}

uint32_t SvcExtRegEnableEveryoneAccessEx(uint32_t level, const char* machine, HKEY key,
                                         const char* subkey) {
  HKEY opened = nullptr;
  uint32_t status = SvcExtRegOpenKeyEx(level, machine, key, subkey, platform::WRITE_DAC, &opened);
  if (status != SVC_OK) return status;
  // An explicit list rather than a null one: a null list would also let
  // every account take the key's owner and permissions.
  platform::KeySecurity security;
  // Full control goes to the local system and the Administrators group; Everyone gets read and
  // write. The zero flags keep the entries from being inherited by subkeys.
  security.dacl = {
      {platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::KEY_ALL_ACCESS, "S-1-5-18"},
      {platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::KEY_ALL_ACCESS, "S-1-5-32-544"},
      {platform::ACCESS_ALLOWED_ACE_TYPE, 0, platform::KEY_READ | platform::KEY_WRITE, "S-1-1-0"}};
  std::string descriptor = platform::EncodeSecurity(security, platform::DACL_SECURITY_INFORMATION);
  // Only the access list is named here, so the key's owner, group and audit settings stay as they
  // were.
  uint32_t error =
      platform::RegSetKeySecurity(opened, platform::DACL_SECURITY_INFORMATION, descriptor.data());
  platform::RegCloseKey(opened);
  return error == ERROR_SUCCESS ? SVC_OK : kRegistryFailed;
}

uint32_t SvcExtRegEnableEveryoneAccess(uint32_t level, HKEY key, const char* subkey) {
  return SvcExtRegEnableEveryoneAccessEx(level, nullptr, key, subkey);
}
