// Operating-system facts of the process data and the families' symbols.
#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/text/utf8_string.h"

namespace {

// One row of the family table. Unused symbol slots are null, and SvcGetOSSymbolsEx skips them.
struct OsFamily {
  uint32_t type;
  uint32_t osClass;
  const char* symbols[4];
};

// The types have gaps: 9 has no row, so FindFamily returns null for it.
const OsFamily kFamilies[] = {
    {1, 0, {"dos"}},
    {2, 1, {"win", "wnt", "wns"}},
    {3, 1, {"win", "wnt", "wnw"}},
    {4, 1, {"win", "wnt", "wsb", "wns"}},
    {5, 1, {"win", "w9x"}},
    {6, 2, {"net"}},
    {7, 2, {"net", "nsb"}},
    {8, 3, {"lin"}},
    {10, 4, {"bsd"}},
    {11, 4, {"sli"}},
    {12, 4, {"sls"}},
    {13, 4, {"sco"}},
    {14, 5, {"mac"}},
};

// Indexed by osClass, so the order must match the class numbers in kFamilies. Class 5, used by
// type 14, has no entry.
const char* const kClassPrefixes[] = {"dos", "win", "net", "lin", "unx"};

// SVC_OS_THIS_MACHINE is first replaced by the recorded type, so the answer for this machine
// depends on the global record being filled.
const OsFamily* FindFamily(uint32_t type) {
  if (type == SVC_OS_THIS_MACHINE) type = SvcGetOSType();
  for (const OsFamily& family : kFamilies)
    if (family.type == type) return &family;
  return nullptr;
}

}  // namespace

uint32_t SvcGetOSType() { return SvcGetGlobalDataEx()->osType; }
uint32_t SvcGetOSFlags() { return SvcGetGlobalDataEx()->osFlags; }
uint32_t SvcGetOSMajorVersion() { return SvcGetGlobalDataEx()->osMajor; }
uint32_t SvcGetOSMinorVersion() { return SvcGetGlobalDataEx()->osMinor; }
uint32_t SvcGetOSMinorMinorVersion() { return SvcGetGlobalDataEx()->osMinorMinor; }

uint32_t SvcIsOS64() {
  return Utf8icmp(SvcGetGlobalDataEx()->processorArch, "x86_64") == 0 ? 1 : 0;
}

// An unknown type is no error: the record stays zeroed with count 0. Type 4 fills four symbols,
// type 6 one.
uint32_t SvcGetOSSymbolsEx(uint32_t type, _tagSYSOSSYM* record) {
  if (!record) return SVC_BAD_ARGUMENT;
  memset(record, 0, sizeof(*record));
  const OsFamily* family = FindFamily(type);
  if (!family) return SVC_OK;
  for (const char* symbol : family->symbols)
    if (symbol) record->symbols[record->count++] = symbol;
  return SVC_OK;
}

uint32_t SvcGetOSSymbols(_tagSYSOSSYM* record) {
  return SvcGetOSSymbolsEx(SVC_OS_THIS_MACHINE, record);
}

// A type without a row counts as class 1, the class of the "win" families.
uint32_t SvcGetOSClassEx(uint32_t type) {
  const OsFamily* family = FindFamily(type);
  return family ? family->osClass : 1;
}

uint32_t SvcGetOSClass() { return SvcGetOSClassEx(SVC_OS_THIS_MACHINE); }

// The range check comes first, so class 5 gives SVC_NO_OS_PREFIX even without an output buffer.
uint32_t SvcGetOSClassPrefix(uint32_t osClass, uint32_t size, char* output) {
  if (osClass >= sizeof(kClassPrefixes) / sizeof(kClassPrefixes[0])) return SVC_NO_OS_PREFIX;
  if (output && size) Utf8ncpy(output, kClassPrefixes[osClass], size);
  return SVC_OK;
}
