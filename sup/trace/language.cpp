// The current language and the language table.
#include "sup/trace/language.h"

#include <cstring>

#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/trace/message_catalogue.h"

namespace {

struct Language {
  const char* code;
  uint32_t id;
  uint32_t multiByte;
};

// Codes must stay three lower-case letters: Find lower-cases only its input, and SetCurrent copies
// exactly three bytes. The first row is also the default and the fallback.
const Language kLanguages[] = {
    {"eng", 1, 0}, {"fre", 2, 0}, {"ita", 3, 0}, {"ger", 4, 0}, {"spa", 5, 0},
    {"jpn", 6, 1}, {"chs", 7, 1}, {"cht", 8, 1}, {"kor", 9, 1},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// At most four characters of the code (null: the current one), lower-cased,
// against the table; null when it is not there.
const Language* Find(const char* code) {
  if (!code) code = SvcGetGlobalDataEx()->language;
  char key[5] = {};
  // The fourth character is kept so that longer codes fail: "ENG" gives "eng" and matches,
  // "English" gives "engl" and does not.
  for (uint32_t i = 0; i < 4 && code[i]; ++i) key[i] = Lower(code[i]);
  for (const Language& language : kLanguages)
    if (strcmp(key, language.code) == 0) return &language;
  return nullptr;
}

void SetCurrent(const char* code) {
  char* current = SvcGetGlobalDataEx()->language;
  // Clearing the whole field first leaves a zero after the three bytes copied next, which carry no
  // terminator.
  memset(current, 0, sizeof(SvcGetGlobalDataEx()->language));
  memcpy(current, code, 3);
}

}  // namespace

uint32_t SvcGetLanguage(uint32_t size, char* code) {
  if (!code || size == 0) return SVC_OK;
  const char* current = SvcGetGlobalDataEx()->language;
  size_t length = strnlen(current, sizeof(SvcGetGlobalDataEx()->language) - 1);
  // One byte is reserved for the terminator: size 3 turns "eng" into "en", size 1 gives an empty
  // string.
  if (length > size - 1) length = size - 1;
  memcpy(code, current, length);
  code[length] = '\0';
  return SVC_OK;
}

uint32_t SvcSetLanguage(const char* code) {
  if (!code) return SVC_NOT_FOUND;
  const Language* language = Find(code);
  if (!language) return SVC_NOT_FOUND;
  // Setting the language already in use skips the reload, which would read every open catalogue
  // again.
  if (strcmp(SvcGetGlobalDataEx()->language, language->code) == 0) return SVC_OK;
  // Must precede the reload, which picks each catalogue's texts by asking SvcGetLanguage.
  SetCurrent(language->code);
  SvcReloadAllMessages();
  return SVC_OK;
}

uint32_t SvcGetLanguageIdFromName(const char* code, uint32_t* id) {
  if (!id) return SVC_BAD_ARGUMENT;
  const Language* language = Find(code);
  if (!language) return SVC_NOT_FOUND;
  *id = language->id;
  return SVC_OK;
}

uint32_t SvcGetLanguageId() {
  const Language* language = Find(nullptr);
  // A current code outside the table yields the first row's id, 1, so callers get a usable id and
  // no error.
  return language ? language->id : kLanguages[0].id;
}

uint32_t SvcIsLanguageAvailable(const char* code) { return Find(code) ? 1 : 0; }

uint32_t SvcIsLanguageMultiByte(const char* code) {
  const Language* language = Find(code);
  return language ? language->multiByte : 0;
}

uint32_t PrvInitLanguage() {
  // Set before the profile is opened, so "eng" stays current if that fails, and it also serves as
  // the default passed to the profile read.
  SetCurrent(kLanguages[0].code);
  uint64_t profile = 0;
  uint32_t status = SvcOpenSystemProfile(&profile);
  if (status != SVC_OK) return status;
  char wanted[4] = {};
  SvcGetProfileString(profile, "international", "lngId", SvcGetGlobalDataEx()->language,
                      sizeof(wanted), wanted);
  SvcCloseSystemProfile(profile);
  // Every table language is available: a value outside it falls back to the
  // first.
  return SvcSetLanguage(Find(wanted) ? wanted : kLanguages[0].code);
}

uint32_t PrvDeinitLanguage() { return SVC_OK; }
