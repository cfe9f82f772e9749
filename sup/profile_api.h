// Configuration profiles behind PROFILE handles (0x10004). Section and key
// names compare without ASCII case. Every read first looks for a
// command-line override (-section.key=value, -section.key:value,
// -key=value) in the process's command line; the value found wins.
//
// Reads never fail: a bad handle or a missing key gives the caller's
// default and 0. Writes on a bad handle do nothing and return 0.
#pragma once

#include "sup/sup_types.h"

// Opens the system configuration profile. Also applies the setting
// scrambleKey of section configuration: 36 (nothing opened) when it is
// malformed. Handle-table codes are returned with *handle 0.
SVCAPI uint32_t SvcOpenSystemProfile(uint64_t* handle);
// Closes a profile handle and releases it; the handle-table code when the
// handle is not a ready PROFILE handle.
SVCAPI uint32_t SvcCloseProfile(uint64_t handle);
SVCAPI uint32_t SvcCloseSystemProfile(uint64_t handle);

// The value cut to size-1 bytes, else the default. Handle 0: the default,
// then the process command line only; returns 0 when an override was
// found, 64 otherwise.
SVCAPI uint32_t SvcGetProfileString(uint64_t handle, const char* section, const char* key,
                                    const char* defaultValue, uint32_t size, char* buffer);
SVCAPI uint32_t SvcPutProfileString(uint64_t handle, const char* section, const char* key,
                                    const char* value);
// The value as a decimal (or 0x hexadecimal) number; the default when it is
// not a number. Handle 0: the default, then the command line's result.
SVCAPI uint32_t SvcGetProfileDword(uint64_t handle, const char* section, const char* key,
                                   uint32_t defaultValue, uint32_t* out);
// The value as an object id; the default (when given) for an empty or
// malformed value.
SVCAPI uint32_t SvcGetProfileGuid(uint64_t handle, const char* section, const char* key,
                                  const _tagGuid* defaultValue, _tagGuid* out);
// Writes "{XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX}".
SVCAPI uint32_t SvcPutProfileGuid(uint64_t handle, const char* section, const char* key,
                                  const _tagGuid* value);

// Basic Services step: the profile lock of the global record.
SVCAPI uint32_t PrvInitProfiles();
SVCAPI uint32_t PrvDeinitProfiles();
