// Wildcard matching of file names as Windows does it for listings and for
// the shell's PathMatchSpecW: "*" any run, "?" any one character, letters
// folded by ASCII rules. Safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

// One pattern against one UTF-8 name.
bool WildcardMatch(const char* pattern, const char* name);

// PathMatchSpecW: the name against a ";"-separated list of patterns (blanks
// before a pattern are skipped); true when any pattern matches. A null
// text or an empty list matches nothing.
bool PathMatchSpecW(const char16_t* file, const char16_t* spec);

}  // namespace platform
