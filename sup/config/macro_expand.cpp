// Expansion of $name$ macros in place: custom keys, the built-in names,
// then the environment.
#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/machine_info.h"
#include "sup/core/status.h"
#include "sup/net/address_text.h"
#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/language.h"

namespace {

// Rewrites a text in its own buffer, working from left to right. SvcExpandStringEx turns the
// context handle into a key table; Expand cuts a name out of the text, has Lookup fill a 1024-byte
// value, calls itself on that value and splices the result in. One Expansion record goes by
// reference through the recursion, so its look-up count and its stop flag hold for the whole call.
// A macro that fails stays in the text and the scan goes on, so a non-zero status can come back
// with a partly expanded buffer.
constexpr uint32_t kNameSize = 64;  // a name of 63 bytes or more does not fit
constexpr uint32_t kValueSize = 1024;
// A value is expanded before it is used; a definition that refers to itself
// would recurse for ever, so nesting and the total of look-ups are bounded.
constexpr uint32_t kMaxDepth = 8;
// Depth alone would not bound the work: with ten macros in the text and ten in each value, nine
// levels would ask for about a thousand million look-ups.
constexpr uint32_t kMaxLookups = 4096;

const char* BuildKind() { return SvcIsDebugBuild() ? "dbg" : "rel"; }

// Printing through "%s" keeps a percent sign in the text from being read as a format; null gives
// an empty value.
void Put(char* out, const char* text) { Txtsnprintf(out, kValueSize, "%s", text ? text : ""); }

void Version(char* out, bool withBuild) {
  const _tagSYSOEM* oem = SvcGetOEMDataEx();
  if (withBuild)
    Txtsnprintf(out, kValueSize, "%s-%lu-%s", oem->versionText, oem->buildNumber, BuildKind());
  else
    Txtsnprintf(out, kValueSize, "%s-%s", oem->versionText, BuildKind());
}

struct Builtin {
  const char* name;
  void (*value)(char* out);
};

const Builtin kBuiltins[] = {
    {"", [](char* out) { Put(out, "$"); }},
    {"os", [](char* out) { Put(out, SvcGetGlobalDataEx()->platformName); }},
    {"tracefile", [](char* out) { Put(out, SvcGetOEMDataEx()->traceFileName); }},
    {"osproc", [](char* out) { Put(out, SvcGetGlobalDataEx()->processorArch); }},
#if defined(__x86_64__)
    {"buildproc", [](char* out) { Put(out, "x86_64"); }},
#else
    {"buildproc", [](char* out) { Put(out, "x86"); }},
#endif
    {"mfg", [](char* out) { Put(out, SvcGetOEMDataEx()->companyName); }},
    {"mfgRegistry", [](char* out) { Put(out, SvcGetOEMDataEx()->companyName); }},
    {"mfgshort", [](char* out) { Put(out, ""); }},
    {"mfgDir", [](char* out) { Put(out, SvcGetOEMDataEx()->brandWord); }},
    {"productDir", [](char* out) { Put(out, SvcGetOEMDataEx()->productName2); }},
    {"product", [](char* out) { Put(out, SvcGetOEMDataEx()->productName); }},
    {"productRegistry", [](char* out) { Put(out, SvcGetOEMDataEx()->productName); }},
    {"prefix", [](char* out) { Put(out, SvcGetOEMDataEx()->filePrefix); }},
    {"inifile", [](char* out) { Put(out, SvcGetOEMDataEx()->configFileName); }},
    {"lngId", [](char* out) { SvcGetLanguage(kValueSize, out); }},
    {"verdate", [](char* out) { Put(out, SvcGetOEMDataEx()->buildDate); }},
    {"vermajor", [](char* out) { Put(out, ""); }},
    {"verminor", [](char* out) { Put(out, ""); }},
    {"verinfo", [](char* out) { Version(out, false); }},
    {"verinfowithbuild", [](char* out) { Version(out, true); }},
    {"verinforegistry", [](char* out) { Version(out, true); }},
    {"copyright1", [](char* out) { Put(out, SvcGetOEMDataEx()->copyright); }},
    {"copyright2",
     [](char* out) {
       bool win = strcmp(SvcGetGlobalDataEx()->platformName, "win") == 0;
       // The name stays defined on other platforms too, so the search does not go on to an
       // environment variable of that name.
       Put(out, win ? SvcGetOEMDataEx()->osLicenceNotice : "");
     }},
    {"dbgcrt", [](char* out) { Put(out, SvcIsDebugBuild() ? "d" : ""); }},
    {"pathSep", [](char* out) { Put(out, "\\"); }},
    {"time", [](char* out) { SvcGetTimeString(SvcGetTime(), kValueSize, out); }},
    {"date", [](char* out) { SvcGetDateString(SvcGetTime(), kValueSize, out); }},
    {"buildnumber",
     [](char* out) { Txtsnprintf(out, kValueSize, "%lu", SvcGetOEMDataEx()->buildNumber); }},
    {"serviceName", [](char* out) { Put(out, SvcGetOEMDataEx()->agentName); }},
    {"osvermajor",
     [](char* out) { Txtsnprintf(out, kValueSize, "%lu", SvcGetGlobalDataEx()->osMajor); }},
    {"osverminor",
     [](char* out) { Txtsnprintf(out, kValueSize, "%lu", SvcGetGlobalDataEx()->osMinor); }},
    {"nodename", [](char* out) { Put(out, SvcGetGlobalDataEx()->nodeName); }},
    {"currentHostName", [](char* out) { Put(out, SvcGetGlobalDataEx()->nodeName); }},
    {"sessionInstance",
     [](char* out) { Put(out, SvcGetGlobalDataEx()->sessionMode == 1 ? "secondary" : "primary"); }},
    {"masterPort", [](char* out) { Txtsnprintf(out, kValueSize, "%lu", PrvGetAgentPort()); }},
    {"threadId", [](char* out) { Txtsnprintf(out, kValueSize, "%lu", SvcGetCurrentThreadIdEx()); }},
};

struct Expansion {
  const _tagSYSMACRO* keys;  // the private context, or null
  uint32_t lookups;
  // Tells a runaway nesting from a plain SVC_TEXT_TOO_LONG: after a plain one the nested text is
  // still spliced in, after this one the outer macro is left alone. Set below the top level,
  // cleared only at depth 0.
  bool tooDeep;  // a nested expansion ran out of depth or look-ups
};

// Custom keys first (private, then global), then the built-in names, then
// the environment. 0, 64 when nothing defines the name, 96 when a custom
// value does not fit.
uint32_t Lookup(const Expansion& state, const char* name, char* value) {
  value[0] = '\0';
  uint32_t status = SVC_NOT_FOUND;
  if (state.keys) status = PrvGetCustomKey(state.keys, name, kValueSize, value);
  if (status == SVC_NOT_FOUND) status = PrvGetGlobalCustomKey(name, kValueSize, value);
  // Only SVC_NOT_FOUND lets the search go on. A private key whose value does not fit ends it here
  // with 96, and no global key or built-in of the same name takes its place.
  if (status != SVC_NOT_FOUND) return status;
  for (const Builtin& builtin : kBuiltins) {
    if (Utf8icmp(builtin.name, name) == 0) {
      builtin.value(value);
      return SVC_OK;
    }
  }
  return SvcGetEnvironmentString(name, kValueSize, value) == SVC_OK ? SVC_OK : SVC_NOT_FOUND;
}

uint32_t Expand(Expansion& state, uint32_t depth, uint32_t size, char* buffer) {
  size_t length = strnlen(buffer, size);
  if (length == size) return SVC_BAD_ARGUMENT;
  uint32_t result = SVC_OK;
  size_t pos = 0;
  for (;;) {
    char* open = static_cast<char*>(memchr(buffer + pos, '$', length - pos));
    if (!open) break;
    size_t at = open - buffer;
    // "$5 or $os$" keeps its "$5", and the scan finds "$os$" from the next byte on. At the end of
    // the text open[1] is the terminator, so the read stays inside the buffer.
    if (open[1] >= '0' && open[1] <= '9') {
      pos = at + 1;
      continue;
    }
    char* close = static_cast<char*>(memchr(open + 1, '$', length - at - 1));
    if (!close) break;
    size_t closeAt = close - buffer;
    size_t nameLength = closeAt - at - 1;
    // A failed macro stays as written; its closing "$" may open the next.
    if (nameLength >= kNameSize - 1) {
      result = SVC_TEXT_TOO_LONG;
      pos = closeAt;
      continue;
    }
    // Depths 0 to 8 may look up; a macro found at depth 9 gives up the whole nesting. At depth 0
    // only the count can run out, and then this macro and those after it stay as written.
    if (depth > kMaxDepth || ++state.lookups > kMaxLookups) {
      if (depth > 0) {
        state.tooDeep = true;
        return SVC_TEXT_TOO_LONG;
      }
      result = SVC_TEXT_TOO_LONG;
      pos = closeAt;
      continue;
    }
    char name[kNameSize];
    memcpy(name, open + 1, nameLength);
    name[nameLength] = '\0';
    char value[kValueSize];
    uint32_t status = Lookup(state, name, value);
    if (status != SVC_OK) {
      result = status;
      pos = closeAt;
      continue;
    }
    status = Expand(state, depth + 1, kValueSize, value);
    if (state.tooDeep) {
      // Every level of a runaway nesting leaves its macro as written.
      if (depth > 0) return SVC_TEXT_TOO_LONG;
      state.tooDeep = false;
      result = SVC_TEXT_TOO_LONG;
      pos = closeAt;
      continue;
    }
    // A nested failure is reported, yet the value still goes in, with its failed macro as written.
    // A later failure overwrites an earlier one; a success does not clear it.
    if (status != SVC_OK) result = status;
    size_t valueLength = strlen(value);
    // "a$os$b" with the value "win": at is 1, closeAt 4, and 6 - (2 + 2) + 3 = 5 bytes make
    // "awinb", which needs a buffer of 6 with the terminator.
    size_t newLength = length - (nameLength + 2) + valueLength;
    if (newLength + 1 > size) {
      result = SVC_TEXT_TOO_LONG;
      pos = closeAt;
      continue;
    }
    // The tail moves first, since a value longer than its macro would overwrite it; length -
    // closeAt counts the terminator in.
    memmove(buffer + at + valueLength, close + 1, length - closeAt);
    memcpy(buffer + at, value, valueLength);
    length = newLength;
    // Resume after the first inserted character, so that the "$" of "$$"
    // opens nothing.
    pos = at + (valueLength ? 1 : 0);
  }
  return result;
}

}  // namespace

uint32_t SvcExpandStringEx(uint64_t context, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return SVC_BAD_ARGUMENT;
  Expansion state{nullptr, 0, false};
  if (context != 0) {
    _tagSYSMACRO* keys = nullptr;
    uint32_t status = SvcGetPointer(HANDLE_TYPE_MACRO, context, &keys);
    if (status != SVC_OK) return status;
    state.keys = keys;
    status = Expand(state, 0, size, buffer);
    // state.keys is read during the whole recursion, so the pointer goes back only after Expand
    // has returned, whatever its status.
    SvcPutPointer(HANDLE_TYPE_MACRO, context, &keys);
    return status;
  }
  return Expand(state, 0, size, buffer);
}

uint32_t SvcExpandString(uint32_t size, char* buffer) { return SvcExpandStringEx(0, size, buffer); }
