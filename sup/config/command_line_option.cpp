/*
 * Finds option values in a command line, either the caller's or the one stored in the global
 * record. The public calls check their arguments and hand over to FindOption, which builds each
 * spelling of the option in lower case and lets FindForm search for it. FindForm matches on a
 * lowered copy but takes the value from the original text, so values keep their case. Nothing is
 * remembered between calls: an enumeration's only state is the caller's offset.
 */
#include "sup/config/command_line_option.h"

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/text/runtime_number.h"

namespace {

constexpr size_t kSearchCopy = 512;  // the search works on at most 511 bytes
constexpr size_t kNameLimit = 127;

// Changes ASCII letters only and keeps the length, so an offset in the lowered copy is valid in
// the original too.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One form ("-debug.level=") from *position on. On success copies the value
// and stores the offset where the copy stopped.
uint32_t FindForm(uint32_t flags, const char* commandLine, const char* form, uint32_t size,
                  uint32_t* position, char* out) {
  char line[kSearchCopy];
  size_t length = strnlen(commandLine, kSearchCopy - 1);
  for (size_t i = 0; i < length; ++i) line[i] = Lower(commandLine[i]);
  line[length] = '\0';
  size_t start = position ? *position : 0;
  // An offset at the end of the searched text finishes an enumeration.
  if (start >= length) return SVC_NOT_FOUND;
  const char* hit = strstr(line + start, form);
  if (!hit) return SVC_NOT_FOUND;

  // Blanks after the form are skipped, so "-key= 5" gives "5".
  size_t at = static_cast<size_t>(hit - line) + strlen(form);
  while (at < length && IsBlank(commandLine[at])) ++at;
  size_t end;
  size_t stop;
  // In -debug.level="a b" the quote is at offset 13, the value covers 14 to 16, and stop is 17.
  if (at < length && (commandLine[at] == '"' || commandLine[at] == '\'')) {
    char quote = commandLine[at++];
    end = at;
    while (end < length && commandLine[end] != quote) ++end;
    stop = end;  // on the closing quote
  } else {
    end = at;
    while (end < length && !IsBlank(commandLine[end])) ++end;
    stop = end;
  }
  size_t valueLength = end - at;
  // With size 0 nothing is written and out may be null; the call then only tells whether the
  // option exists.
  if (size > 0) {
    if (valueLength > size - 1) valueLength = size - 1;
    memcpy(out, commandLine + at, valueLength);
    out[valueLength] = '\0';
    // A macro that cannot be expanded stays as written.
    if (!(flags & SVC_OPTION_NO_EXPAND)) SvcExpandString(size, out);
  }
  // Counted in the original text, so neither cutting nor macro expansion of the copy shifts the
  // next search.
  if (position) *position = static_cast<uint32_t>(stop);
  return SVC_OK;
}

// Tries the three forms in order in one command line.
uint32_t FindOption(uint32_t flags, const char* commandLine, const char* section, const char* key,
                    uint32_t size, uint32_t* position, char* out) {
  // The limits keep the longest form inside the buffer below.
  if (!key || strlen(key) > kNameLimit) return SVC_NOT_FOUND;
  if (section && strlen(section) > kNameLimit) return SVC_NOT_FOUND;
  // Exactly the longest form: '-', 127 bytes, '.', 127 bytes, the tail and the terminator make
  // 258.
  char form[2 * kNameLimit + 4];
  auto build = [&](const char* a, const char* b, char tail) {
    size_t n = 0;
    form[n++] = '-';
    for (const char* p = a; *p; ++p) form[n++] = Lower(*p);
    if (b) {
      form[n++] = '.';
      for (const char* p = b; *p; ++p) form[n++] = Lower(*p);
    }
    form[n++] = tail;
    form[n] = '\0';
  };
  // For section "debug" and key "level" the forms are "-debug.level=", "-debug.level:" and last
  // "-level=". Without a section only the last is tried.
  if (section && *section) {
    uint32_t start = position ? *position : 0;
    build(section, key, '=');
    if (FindForm(flags, commandLine, form, size, position, out) == SVC_OK) return SVC_OK;
    if (position) *position = start;
    build(section, key, ':');
    if (FindForm(flags, commandLine, form, size, position, out) == SVC_OK) return SVC_OK;
    if (position) *position = start;
  }
  build(key, nullptr, '=');
  return FindForm(flags, commandLine, form, size, position, out);
}

}  // namespace

uint32_t SvcGetStringFromCommandLine(uint32_t flags, const char* commandLine, const char* section,
                                     const char* key, uint32_t size, char* out) {
  if (!out && size) return SVC_BAD_ARGUMENT;
  const char* stored = SvcGetGlobalDataEx()->commandLine;
  if (!commandLine) commandLine = stored;
  uint32_t status = FindOption(flags, commandLine, section, key, size, nullptr, out);
  // Compares pointers, not texts: it keeps the stored line from being searched twice when it was
  // the first choice.
  if (status != SVC_OK && commandLine != stored)
    status = FindOption(flags, stored, section, key, size, nullptr, out);
  return status;
}

uint32_t SvcEnumerateStringFromCommandLine(uint32_t flags, const char* commandLine,
                                           const char* section, const char* key, uint32_t size,
                                           uint32_t* position, char* out) {
  // The position is required because it carries the enumeration from call to call.
  if ((!out && size) || !position) return SVC_BAD_ARGUMENT;
  // No second search in the stored line here, since an offset has meaning in one text only.
  if (!commandLine) commandLine = SvcGetGlobalDataEx()->commandLine;
  return FindOption(flags, commandLine, section, key, size, position, out);
}

uint32_t SvcGetDwordFromCommandLine(uint32_t flags, const char* commandLine, const char* section,
                                    const char* key, uint32_t* value) {
  // Large enough for any value FindForm can find, as it searches at most 511 bytes.
  char text[512];
  uint32_t status =
      SvcGetStringFromCommandLine(flags, commandLine, section, key, sizeof(text), text);
  if (status != SVC_OK) return status;
  return SvcParseDword(text, value);
}
