// Configuration profiles behind PROFILE handles (0x10004), each a
// TQ::YProfile (sup++/config/y_profile.h). Texts are UTF-8; section and key names
// compare without ASCII case. Reads of strings and numbers first look for a
// command-line override (-section.key=value, -section.key:value,
// -key=value) in the profile's override text, then in the process's
// command line; the value found wins. Changes reach the file when the
// handle is closed.
//
// Every call pins its handle for the call, so a concurrent close waits for
// it. Status codes:
// - Reads never fail: a bad handle, a missing key or an engine error gives
//   the caller's default and 0.
// - Writes and deletes give 0, or the real failure: the handle table's code
//   (4, 5, 8) for a bad handle, 36 for a value with a line break, an empty
//   key, a key holding "=" or beginning with "[" or ";", a section holding "[", "]" or
//   a line break (they would add lines to the file), 64 deleting an absent
//   section or line.
// - Open, close, location and override text calls give the error's code.
#pragma once

#include "sup/core/sup_types.h"

// Opens index + name (an absent file gives an empty profile) with an
// optional override text and publishes its [strings.eng] and
// [strings.<language>] keys as global macros owned by the handle. 96 when
// the name does not resolve in 4096 bytes; on any failure *handle is 0.
SVCAPI uint32_t SvcOpenProfile(uint32_t index, const char* name, const char* commandLine,
                               uint64_t* handle);
// The same for a file that is to be made; nothing is published.
SVCAPI uint32_t SvcCreateProfile(uint32_t index, const char* name, const char* commandLine,
                                 uint64_t* handle);
// Opens the system configuration file (PATHCONFIG, "ktconfig.ini"). Also
// applies the setting scrambleKey of section configuration: 36 (nothing
// opened) when it is malformed.
SVCAPI uint32_t SvcOpenSystemProfile(uint64_t* handle);
// Commits and closes the profile and releases the handle; the handle is
// released also when the commit fails (33; the old file is left whole).
// The handle table's code when the handle is not a ready PROFILE handle.
SVCAPI uint32_t SvcCloseProfileEx(uint64_t handle, uint32_t flags);
SVCAPI uint32_t SvcCloseProfile(uint64_t handle);
SVCAPI uint32_t SvcCloseSystemProfile(uint64_t handle);
// Commits the current file and opens index + name instead.
SVCAPI uint32_t SvcSetProfileLocation(uint64_t handle, uint32_t index, const char* name);
SVCAPI uint32_t SvcGetCommandLineFromProfile(uint64_t handle, uint32_t size, char* buffer);
SVCAPI uint32_t SvcPutCommandLineInProfile(uint64_t handle, const char* text);

// The value cut to size-1 bytes, else the default. Handle 0: the default,
// then the process command line only; returns 0 when an override was
// found, 64 otherwise.
SVCAPI uint32_t SvcGetProfileString(uint64_t handle, const char* section, const char* key,
                                    const char* defaultValue, uint32_t size, char* buffer);
SVCAPI uint32_t SvcGetProfileStringEx(uint64_t handle, uint32_t flags, const char* section,
                                      const char* key, const char* defaultValue, uint32_t size,
                                      char* buffer);
// An empty value writes the key alone (an option).
SVCAPI uint32_t SvcPutProfileString(uint64_t handle, const char* section, const char* key,
                                    const char* value);
SVCAPI uint32_t SvcPutProfileStringEx(uint64_t handle, uint32_t flags, const char* section,
                                      const char* key, const char* value);
// The value as a decimal (or 0x hexadecimal) number; the default when it is
// not a number. Handle 0: the default, then the command line's result.
SVCAPI uint32_t SvcGetProfileDword(uint64_t handle, const char* section, const char* key,
                                   uint32_t defaultValue, uint32_t* out);
// Writes the number in decimal, or "0x" and zero-filled hexadecimal.
SVCAPI uint32_t SvcPutProfileDword(uint64_t handle, const char* section, const char* key,
                                   uint32_t hexadecimal, uint32_t value);
SVCAPI uint32_t SvcGetProfileWord(uint64_t handle, const char* section, const char* key,
                                  uint16_t defaultValue, uint16_t* out);
SVCAPI uint32_t SvcPutProfileWord(uint64_t handle, const char* section, const char* key,
                                  uint32_t hexadecimal, uint16_t value);
SVCAPI uint32_t SvcGetProfileTime(uint64_t handle, const char* section, const char* key,
                                  uint64_t defaultValue, uint64_t* out);
SVCAPI uint32_t SvcPutProfileTime(uint64_t handle, const char* section, const char* key,
                                  uint32_t hexadecimal, uint64_t value);
// 1 when the value begins with y, Y, t, T, 1 or +, else 0.
SVCAPI uint32_t SvcGetProfileYesNo(uint64_t handle, const char* section, const char* key,
                                   int32_t defaultValue, int32_t* out);
// Writes "Yes" or "No".
SVCAPI uint32_t SvcPutProfileYesNo(uint64_t handle, const char* section, const char* key,
                                   int32_t value);
// The value as an object id; the default (when given) for an empty or
// malformed value.
SVCAPI uint32_t SvcGetProfileGuid(uint64_t handle, const char* section, const char* key,
                                  const _tagGuid* defaultValue, _tagGuid* out);
// Writes "{XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX}".
SVCAPI uint32_t SvcPutProfileGuid(uint64_t handle, const char* section, const char* key,
                                  const _tagGuid* value);

// Passwords are stored encrypted (AES-256-GCM, bound to section and key)
// under a key kept in the configuration directory's "ktprofile.key",
// which the first write makes readable by its owner only. The read also
// takes the older scrambled form (key0, key1, ...), which the next write
// replaces. The read gives the text cut to size - 1 bytes, or an empty
// text when nothing readable is stored; 0. The write: 36 for a password over 255
// bytes (nothing changes), 122 when the key file cannot be made or read.
SVCAPI uint32_t SvcGetProfilePassword(uint64_t handle, const char* section, const char* key,
                                      uint32_t size, char* buffer);
SVCAPI uint32_t SvcPutProfilePassword(uint64_t handle, const char* section, const char* key,
                                      const char* password);

// Reads the value (1024 bytes) and splits it into at most maximum items
// (SvcParseStringArray). The items stay valid until the handle is closed
// (handle 0: until the thread's next call). The first non-zero result.
SVCAPI uint32_t SvcGetProfileStringArrayEx(uint64_t handle, uint32_t flags, const char* section,
                                           const char* key, uint32_t maximum, uint32_t* count,
                                           void* spare1, char** items, void* spare2);
SVCAPI uint32_t SvcGetProfileStringArray(uint64_t handle, const char* section, const char* key,
                                         uint32_t maximum, uint32_t* count, void* spare1,
                                         char** items, void* spare2);
// Joins the items (SvcFormatStringArray, 1024 bytes) and writes them.
SVCAPI uint32_t SvcPutProfileStringArrayEx(uint64_t handle, uint32_t flags, const char* section,
                                           const char* key, uint32_t count,
                                           const char* const* items);
SVCAPI uint32_t SvcPutProfileStringArray(uint64_t handle, const char* section, const char* key,
                                         uint32_t count, const char* const* items);
SVCAPI uint32_t SvcFormatProfileStringArray(uint32_t count, const char* const* strings,
                                            uint32_t size, char* output);
SVCAPI uint32_t SvcParseProfileStringArray(char* text, uint32_t capacity, uint32_t* count,
                                           char** values);

// Key-line enumeration of a section: First, then Next until 64; the line
// id carries the position. Key and value are macro-expanded; either buffer
// may be null. 64 at the end and on any error.
SVCAPI uint32_t SvcFindFirstProfileKeyInSectionEx(uint64_t handle, uint32_t flags,
                                                  const char* section, uint32_t keySize, char* key,
                                                  uint32_t valueSize, char* value,
                                                  uint32_t* lineId);
SVCAPI uint32_t SvcFindFirstProfileKeyInSection(uint64_t handle, const char* section,
                                                uint32_t keySize, char* key, uint32_t valueSize,
                                                char* value, uint32_t* lineId);
SVCAPI uint32_t SvcFindNextProfileKeyInSectionEx(uint64_t handle, uint32_t flags, uint32_t keySize,
                                                 char* key, uint32_t valueSize, char* value,
                                                 uint32_t* lineId);
SVCAPI uint32_t SvcFindNextProfileKeyInSection(uint64_t handle, uint32_t keySize, char* key,
                                               uint32_t valueSize, char* value, uint32_t* lineId);
// *lineId: the line of the key, or of the first key line after it whose
// value equals value (ASCII case ignored); with a null value the line
// after the key's. 0xFFFFFFFF when the key is absent. 0.
SVCAPI uint32_t SvcFindProfileLine(uint64_t handle, const char* section, const char* key,
                                   const char* value, uint32_t* lineId);
SVCAPI uint32_t SvcDeleteProfileKey(uint64_t handle, const char* section, const char* key);
SVCAPI uint32_t SvcDeleteProfileLine(uint64_t handle, uint32_t lineId);
SVCAPI uint32_t SvcDeleteProfileSection(uint64_t handle, const char* section);

// Basic Services sub-step 19: the profile lock of the global record, then
// the system configuration file's upgrade (SvcConvertIniFile). The lock's
// error, else 0.
SVCAPI uint32_t PrvInitProfiles();
SVCAPI uint32_t PrvDeinitProfiles();
// Publishes the [strings.eng] and then [strings.<language>] keys of an
// open profile as global macros owned by the handle. 0.
SVCAPI uint32_t PrvLoadProfileStrings(uint64_t handle);
