// The process's current language: a three-letter lower-case code kept in
// the global record ("eng" until the configuration says otherwise), and
// the fixed table of the nine languages the message catalogues carry.
// Codes compare after lower-casing their first four characters.
//
// The current code is written at start-up and on a language change, which
// the caller does not run concurrently with other language calls.
#pragma once

#include "sup/core/sup_types.h"

// Copies the current code, cut to size-1 bytes. 0 (nothing written for a
// null buffer or size 0).
SVCAPI uint32_t SvcGetLanguage(uint32_t size, char* code);
// Makes code (its first three characters, lower-cased) current and, when it
// differs from the current one, reloads every loaded message catalogue.
// 64 (nothing changed) when the code is not in the table or null.
SVCAPI uint32_t SvcSetLanguage(const char* code);
// The numeric id of code (null: the current language). 0, or 64 with *id
// untouched when the code is not in the table; 36 for a null id.
SVCAPI uint32_t SvcGetLanguageIdFromName(const char* code, uint32_t* id);
// The id of the current language (1 when it is not in the table).
SVCAPI uint32_t SvcGetLanguageId();
// 1 when code (null: the current language) is in the table, else 0.
SVCAPI uint32_t SvcIsLanguageAvailable(const char* code);
// 1 when code (null: the current language) is a table code written with a
// multi-byte character set, else 0.
SVCAPI uint32_t SvcIsLanguageMultiByte(const char* code);

// Basic Services sub-step: "eng", then key lngId of section international
// of the system profile when it names a table language. The profile's open
// failure is returned. The undo does nothing.
SVCAPI uint32_t PrvInitLanguage();
SVCAPI uint32_t PrvDeinitLanguage();
