// The registry of the emulated machine: keys and values in memory, backed
// by hive files in the Windows format (platform/registry_hive_file.h).
//
// Trees: HKEY_LOCAL_MACHINE holds the machine hives SYSTEM, SOFTWARE, SAM
// and SECURITY (files under %SystemRoot%\System32\config), HARDWARE (in
// memory only) and the hives loaded there; HKEY_USERS holds ".DEFAULT"
// (the DEFAULT file), the agent account's profile hive under its SID
// (NTUSER.DAT of its profile folder) and the hives loaded there.
// HKEY_CURRENT_USER is HKEY_USERS\<SID>, HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes and HKEY_CURRENT_CONFIG is
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Hardware Profiles\Current;
// "CurrentControlSet" of SYSTEM is the ControlSetNNN that Select\Current
// names. A missing machine or profile hive is made with its least keys.
//
// Every function returns a Win32 error (ERROR_SUCCESS on success), as the
// Windows registry does; names compare without case. A changed hive
// reaches its file at the latest kRegistryLazyWriteMs after its first
// change since its last write (one write for every change of that
// stretch), and at once on RegFlushKey, before a save or a replacement of
// its key, after a restore into it, when it is unloaded, on FlushRegistry
// (the library's shutdown) and when the process ends. Each file is written
// whole through a synced temporary beside it, renamed into place, and the
// folder synced. A write that fails leaves the file as it was and the hive
// changed (to be written again); it goes to the write failure report and
// fails the call that asked for it. Every function is safe from any
// thread.
#pragma once

#include <cstdint>

#include "platform/registry_security.h"
#include "platform/types.h"

struct RegKeyHandle;
typedef RegKeyHandle* HKEY;

#define KT_PREDEFINED_KEY(n) \
  reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xFFFFFFFF80000000ull + (n)))
#define HKEY_CLASSES_ROOT KT_PREDEFINED_KEY(0)
#define HKEY_CURRENT_USER KT_PREDEFINED_KEY(1)
#define HKEY_LOCAL_MACHINE KT_PREDEFINED_KEY(2)
#define HKEY_USERS KT_PREDEFINED_KEY(3)
#define HKEY_PERFORMANCE_DATA KT_PREDEFINED_KEY(4)
#define HKEY_CURRENT_CONFIG KT_PREDEFINED_KEY(5)

enum : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_LINK = 6,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,

  REG_OPTION_NON_VOLATILE = 0,
  REG_OPTION_VOLATILE = 1,
  REG_OPTION_CREATE_LINK = 2,
  REG_OPTION_BACKUP_RESTORE = 4,
  REG_OPTION_OPEN_LINK = 8,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,

  REG_WHOLE_HIVE_VOLATILE = 1,
  REG_REFRESH_HIVE = 2,
  REG_NO_LAZY_FLUSH = 4,
  REG_FORCE_RESTORE = 8,

  REG_STANDARD_FORMAT = 1,
  REG_LATEST_FORMAT = 2,
  REG_NO_COMPRESSION = 4,

  ERROR_BAD_PATHNAME = 161,
  ERROR_KEY_DELETED = 1018,
  ERROR_CHILD_MUST_BE_VOLATILE = 1021,
  ERROR_CANT_RESOLVE_FILENAME = 1921,
};

namespace platform {

// A remote machine's registry: "\\name". This machine's own name, "." or
// "localhost" give the local root (HKEY_LOCAL_MACHINE or HKEY_USERS only);
// any other name ERROR_BAD_NETPATH.
uint32_t RegConnectRegistry(const char16_t* machine, HKEY key, HKEY* result);
// Link keys on the path lead to their targets; REG_OPTION_OPEN_LINK opens
// the last one itself. A target is a native name ("\Registry\Machine\...",
// "\Registry\User\..."); one that is missing gives ERROR_FILE_NOT_FOUND.
uint32_t RegOpenKeyEx(HKEY key, const char16_t* subkey, uint32_t options, uint32_t access,
                      HKEY* result);
// *disposition (may be null): REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
// REG_OPTION_VOLATILE: the keys made live in memory only (never in the
// hive file) and go with their hive; below a volatile key only volatile
// ones (ERROR_CHILD_MUST_BE_VOLATILE). REG_OPTION_CREATE_LINK makes the
// last key a volatile link key (ERROR_ALREADY_EXISTS when it exists); its
// REG_LINK value "SymbolicLinkValue" names the target.
uint32_t RegCreateKeyEx(HKEY key, const char16_t* subkey, uint32_t options, uint32_t access,
                        HKEY* result, uint32_t* disposition);
uint32_t RegCloseKey(HKEY key);
// *length: the name's capacity in units (with its NUL) in, its length out.
// ERROR_MORE_DATA when it does not fit, ERROR_NO_MORE_ITEMS past the end.
uint32_t RegEnumKeyEx(HKEY key, uint32_t index, char16_t* name, uint32_t* length,
                      FILETIME* lastWrite);
uint32_t RegEnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t* length, uint32_t* type,
                      uint8_t* data, uint32_t* size);
// Null data asks the size; a smaller *size gives ERROR_MORE_DATA with the
// size needed.
uint32_t RegQueryValueEx(HKEY key, const char16_t* name, uint32_t* type, uint8_t* data,
                         uint32_t* size);
uint32_t RegSetValueEx(HKEY key, const char16_t* name, uint32_t type, const uint8_t* data,
                       uint32_t size);
uint32_t RegDeleteValue(HKEY key, const char16_t* name);
// Test seam: writes of values of this name (without case) fail with error
// until called with null.
void RefuseRegistryValueWrites(const char16_t* name, uint32_t error);
// The subkey must have no subkeys of its own; needs DELETE on it.
uint32_t RegDeleteKey(HKEY key, const char16_t* subkey);
// Deletes the key the handle opened (a link key opened with
// REG_OPTION_OPEN_LINK is the link itself); it must have no subkeys, and
// the handle needs DELETE.
uint32_t RegDeleteOpenKey(HKEY key);
// Deletes the subkey with its whole subtree; a null or empty subkey
// deletes the values and subkeys of the key itself. Needs DELETE on every
// key deleted (nothing is deleted otherwise); hive roots stay.
uint32_t RegDeleteTree(HKEY key, const char16_t* subkey);
uint32_t RegFlushKey(HKEY key);

// Hive operations. Loading, unloading and replacing need SeBackupPrivilege
// and SeRestorePrivilege enabled, saving SeBackupPrivilege, restoring
// SeRestorePrivilege (else ERROR_PRIVILEGE_NOT_HELD). Files are Windows
// paths.
uint32_t RegLoadKey(HKEY key, const char16_t* subkey, const char16_t* file);
uint32_t RegUnLoadKey(HKEY key, const char16_t* subkey);
// Writes the key's subtree as a new hive file, readable by the agent's
// account only; ERROR_ALREADY_EXISTS when the file exists. The formats and
// REG_NO_COMPRESSION write the same file.
uint32_t RegSaveKey(HKEY key, const char16_t* file, const void* securityAttributes);
uint32_t RegSaveKeyEx(HKEY key, const char16_t* file, const void* securityAttributes,
                      uint32_t flags);
// Replaces the key's values and subkeys by those of the hive file.
uint32_t RegRestoreKey(HKEY key, const char16_t* file, uint32_t flags);
// At the machine's next boot the hive whose root the subkey is takes the
// new file; its old file is kept under the backup name.
uint32_t RegReplaceKey(HKEY key, const char16_t* subkey, const char16_t* newFile,
                       const char16_t* oldFile);

// Self-relative descriptors; ERROR_INSUFFICIENT_BUFFER with *size set when
// the buffer is smaller.
uint32_t RegGetKeySecurity(HKEY key, uint32_t information, void* descriptor, uint32_t* size);
uint32_t RegSetKeySecurity(HKEY key, uint32_t information, const void* descriptor);
// The security of a key named as the security functions name keys
// ("MACHINE\...", "USERS\...", "CLASSES_ROOT\...", "CURRENT_USER\...",
// "CURRENT_CONFIG\..."): the owner SID and the access list (binary, either
// may be null when not selected) of the parts selected replace the key's.
// Opens the key with WRITE_OWNER and WRITE_DAC as selected.
uint32_t SetRegistryKeySecurity(const char16_t* name, uint32_t information, const void* owner,
                                const void* dacl);

// Writes every changed hive to its file; the first failure's Win32 error
// (a hive that failed stays changed, to be written again).
uint32_t FlushRegistry();

constexpr uint32_t kRegistryLazyWriteMs = 2000;

// Told of every hive write that fails: the hive's Windows file name and
// the Win32 error. A lazy write that fails again with the same error is
// not told again. Null: nobody is told. Called with the registry locked:
// it must not call back into the registry.
typedef void (*RegistryWriteFailureReport)(const char* file, uint32_t error);
void SetRegistryWriteFailureReport(RegistryWriteFailureReport report);
// The machine boots: the hives are written and forgotten, the pending
// replacements take place, and the next call reads the files again.
void RegistryBoot();

}  // namespace platform
