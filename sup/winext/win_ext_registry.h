// The registry functions of the Windows extensions: keys, values, multi-
// strings, the one-value short forms and hives. Names and values are
// UTF-8. Most functions take the trace level at which they report a
// failure; the value getters report nothing. Every registry failure is 85
// (64 past the end of an enumeration, 36 for a missing name in the short
// forms).
#pragma once

#include "platform/registry.h"
#include "sup/core/sup_types.h"

// Keys. Access 0 is KEY_ALL_ACCESS; a non-empty machine name connects to
// that machine first.
SVCAPI uint32_t SvcExtRegOpenKeyEx(uint32_t level, const char* machine, HKEY key,
                                   const char* subkey, uint32_t access, HKEY* result);
SVCAPI uint32_t SvcExtRegOpenKey(uint32_t level, HKEY key, const char* subkey, uint32_t access,
                                 HKEY* result);
SVCAPI uint32_t SvcExtRegCreateKeyEx(uint32_t level, const char* machine, HKEY key,
                                     const char* subkey, uint32_t access, uint32_t options,
                                     uint32_t* disposition, HKEY* result);
SVCAPI uint32_t SvcExtRegCreateKey(uint32_t level, HKEY key, const char* subkey, uint32_t access,
                                   uint32_t options, uint32_t* disposition, HKEY* result);
SVCAPI uint32_t SvcExtRegCloseKey(uint32_t level, HKEY key);
// size: the output's bytes and the name's capacity in characters.
SVCAPI uint32_t SvcExtRegEnumKey(uint32_t level, HKEY key, uint32_t index, uint32_t size,
                                 char* name);
SVCAPI uint32_t SvcExtRegEnumValue(uint32_t level, HKEY key, uint32_t index, uint32_t size,
                                   char* name);
// Deletes the subkey with its whole tree; a child that cannot be deleted
// stays with its ancestors (85).
SVCAPI uint32_t SvcExtRegDeleteKey(uint32_t level, HKEY key, const char* subkey);
// Every account may read and write the key: SYSTEM and Administrators get
// full control, Everyone KEY_READ | KEY_WRITE.
SVCAPI uint32_t SvcExtRegEnableEveryoneAccessEx(uint32_t level, const char* machine, HKEY key,
                                                const char* subkey);
SVCAPI uint32_t SvcExtRegEnableEveryoneAccess(uint32_t level, HKEY key, const char* subkey);

// Values of an open key.
SVCAPI uint32_t SvcExtRegGetValueDword(uint32_t ignored, HKEY key, const char* name,
                                       uint32_t* value);
SVCAPI uint32_t SvcExtRegSetValueDword(uint32_t level, HKEY key, const char* name, uint32_t value);
// REG_SZ or REG_EXPAND_SZ (unexpanded); 85 when it does not fit in size bytes.
SVCAPI uint32_t SvcExtRegGetValueString(uint32_t ignored, HKEY key, const char* name, uint32_t size,
                                        char* text);
SVCAPI uint32_t SvcExtRegSetValueString(uint32_t level, HKEY key, const char* name,
                                        const char* text);
// *valueSize: the value's size in UTF-16 units. 85 when not every string
// fits in size bytes.
SVCAPI uint32_t SvcExtRegGetValueMultiString(uint32_t ignored, HKEY key, const char* name,
                                             uint32_t size, uint32_t* valueSize, char* multi);
SVCAPI uint32_t SvcExtRegSetValueMultiString(uint32_t level, HKEY key, const char* name,
                                             const char* multi);
SVCAPI uint32_t SvcExtRegDeleteValue(uint32_t level, HKEY key, const char* name);
// Bytes of a multi-string with its final NUL (1 when empty).
SVCAPI uint32_t SvcExtRegGetMultiStringLength(const char* multi);
// Appends the string as the new last one; 85 unless the result is smaller
// than size.
SVCAPI uint32_t SvcExtRegAppendToMultiString(uint32_t level, const char* text, uint32_t size,
                                             char* multi);

// One value under a subkey, opened and closed again.
SVCAPI uint32_t SvcExtRegGetSubValueDword(uint32_t level, HKEY key, const char* subkey,
                                          const char* name, uint32_t* value);
SVCAPI uint32_t SvcExtRegSetSubValueDword(uint32_t level, HKEY key, const char* subkey,
                                          const char* name, uint32_t value);
SVCAPI uint32_t SvcExtSetSubkeyRegDword(uint32_t level, HKEY key, const char* subkey,
                                        const char* name, uint32_t value);
SVCAPI uint32_t SvcExtRegGetSubValueString(uint32_t level, HKEY key, const char* subkey,
                                           const char* name, uint32_t size, char* text);
// Creates the subkey when it is missing.
SVCAPI uint32_t SvcExtRegSetSubValueString(uint32_t level, HKEY key, const char* subkey,
                                           const char* name, const char* text);
// The read's status when it fails, else the close's.
SVCAPI uint32_t SvcExtRegFetchValueString(uint32_t level, HKEY key, const char* subkey,
                                          const char* name, uint32_t size, char* text);

// Hives. Files are resolved against a path-map index (0: as given).
SVCAPI uint32_t SvcExtRegLoadHive(uint32_t level, HKEY key, const char* subkey, uint32_t index,
                                  const char* file);
SVCAPI uint32_t SvcExtRegUnloadHive(uint32_t level, HKEY key, const char* subkey);
// The subkey (null: the key itself) to a new file, replacing an old one.
// Failures trace at CRITICAL.
SVCAPI uint32_t SvcExtRegSaveKey(uint32_t level, HKEY key, const char* subkey, const char* file);
SVCAPI uint32_t SvcExtRegSaveKeyToLocation(uint32_t level, HKEY key, const char* subkey,
                                           uint32_t index, const char* file);
SVCAPI uint32_t SvcExtRegSaveKeyExHive(uint32_t level, HKEY key, const char* subkey,
                                       const char* file);
SVCAPI uint32_t SvcExtRegRestoreKey(uint32_t level, HKEY key, uint32_t index, const char* file,
                                    uint32_t flags);
// Takes effect at the next boot; the old hive is kept as backupFile.
SVCAPI uint32_t SvcExtRegReplaceKey(uint32_t ignored, HKEY key, const char* subkey,
                                    const char* newFile, const char* backupFile);
