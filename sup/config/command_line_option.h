// Configuration overrides on a command line: -section.key=value,
// -section.key:value and -key=value, searched in that order, ASCII case
// ignored, anywhere in the text. A value in single or double quotes runs to
// the same quote (or the end); any other value to the next blank or tab.
// Unless flags hold SVC_OPTION_NO_EXPAND, the value's $name$ macros are
// expanded in place within the output size (a macro that cannot be
// expanded stays as written).
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t { SVC_OPTION_NO_EXPAND = 0x8 };

// Looks in commandLine (null: the process's stored command line) and then,
// when that is another text, in the stored one. 0 and the value (cut to
// size-1 bytes), or 64 when not found. A section or key over 127 bytes is
// never found.
SVCAPI uint32_t SvcGetStringFromCommandLine(uint32_t flags, const char* commandLine,
                                            const char* section, const char* key, uint32_t size,
                                            char* out);
// As above in commandLine only, from the offset in *position; on success
// *position is the offset where the value ended, so repeated calls return
// the successive occurrences.
SVCAPI uint32_t SvcEnumerateStringFromCommandLine(uint32_t flags, const char* commandLine,
                                                  const char* section, const char* key,
                                                  uint32_t size, uint32_t* position, char* out);
// The value parsed as a number (decimal, or hexadecimal after "0x"); *value
// is left unchanged when the option is not found (64).
SVCAPI uint32_t SvcGetDwordFromCommandLine(uint32_t flags, const char* commandLine,
                                           const char* section, const char* key, uint32_t* value);
