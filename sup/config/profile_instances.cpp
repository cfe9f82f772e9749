// Instances named by a profile: the configured ones (section "modules") and
// those that autodetection finds through the autodetection profile.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/os_version.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/core/system_info.h"
#include "sup/service/instance.h"
#include "sup/service/module_loader.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

// Starts the module instances that a profile lists for a key, and probes for further ones. Both
// paths read their candidates with ReadEntries. The configured path starts every entry directly;
// the detecting path walks sections of a second profile, drops excluded entries and asks each
// remaining module's driver entry whether to start. The failure of a single module does not end
// either path: only the process-wide fatal error does, and it is checked after each attempt. The
// detection profile is opened once for a run and closed after it.
enum : uint32_t {
  MSG_EXCLUDE_GROUP = 0x280006,
  MSG_SECTION_SUFFIX = 0x28000F,  // twelve texts
  MSG_DETECT_PROFILE = 0x28001F,
  kSuffixCount = 12,
  kTextSize = 256,
  kSecondarySession = 1,
};

// ReadEntries hands out only pairs in which both names are non-empty, so the code that uses them
// does not check again.
struct Entry {
  std::string instance;
  std::string module;
};

// Strips blanks and tabs at both ends; text made of nothing else gives an empty string, which
// ReadEntries then treats as a missing name.
std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Keys that, cut at their first ".", equal the key: sup, sup.1, SUP.backup.
bool KeyMatches(const char* name, const char* key) {
  // Comparing the lengths first rules out mere prefixes: "supx" has length 4 against 3 for "sup".
  // The cut name holds no ".", so a key that contains one matches nothing.
  size_t length = strcspn(name, ".");
  return length == strlen(key) && strncasecmp(name, key, length) == 0;
}

// The entries of a section for the key: "instance,module", or "instance"
// with the module in key moduleName of the section named after it.
std::vector<Entry> ReadEntries(uint64_t profile, const char* section, const char* key) {
  // The whole section is collected before the caller acts on any entry, so starting instances does
  // not happen in the middle of the enumeration.
  std::vector<Entry> entries;
  char name[kTextSize];
  char value[kTextSize];
  uint32_t line = 0;
  try {
    for (uint32_t status = SvcFindFirstProfileKeyInSection(profile, section, sizeof(name), name,
                                                           sizeof(value), value, &line);
         status == SVC_OK; status = SvcFindNextProfileKeyInSection(profile, sizeof(name), name,
                                                                   sizeof(value), value, &line)) {
      if (!KeyMatches(Trimmed(name).c_str(), key)) continue;
      std::string text = value;
      Entry entry;
      size_t comma = text.find(',');
      // Without a comma, find gives npos and substr takes the whole text. " io , drv " gives "io"
      // and "drv"; only the first comma splits, so "a,b,c" gives module "b,c".
      entry.instance = Trimmed(text.substr(0, comma));
      if (comma != std::string::npos) {
        entry.module = Trimmed(text.substr(comma + 1));
      } else if (!entry.instance.empty()) {
        char module[kTextSize];
        // The empty default makes a section without moduleName yield an empty module, and the
        // entry is then dropped below.
        SvcGetProfileString(profile, entry.instance.c_str(), "moduleName", "", sizeof(module),
                            module);
        entry.module = Trimmed(module);
      }
      if (!entry.instance.empty() && !entry.module.empty()) entries.push_back(entry);
    }
  } catch (...) {  // out of memory: the entries read so far
  }
  return entries;
}

// Both names must agree, ignoring case, so excluding one instance of a module leaves its other
// instances eligible.
bool SameEntry(const Entry& a, const Entry& b) {
  return strcasecmp(a.instance.c_str(), b.instance.c_str()) == 0 &&
         strcasecmp(a.module.c_str(), b.module.c_str()) == 0;
}

// One autodetection run over the autodetection profile.
class Autodetection {
 public:
  // The key is kept as a bare pointer, so the caller's string must outlive the object. The suffix
  // texts and the group are copied once here and serve the whole run.
  Autodetection(uint64_t parent, uint64_t profile, uint64_t detectProfile, const char* key)
      : parent_(parent), profile_(profile), detect_(detectProfile), key_(key) {
    for (uint32_t i = 0; i < kSuffixCount; ++i) {
      const char* suffix = SvcGetMessagePtr(MSG_SECTION_SUFFIX + i);
      suffixes_.push_back(suffix ? suffix : "");
    }
    // The exclusion group: the message cut to 3 characters, expanded in 4
    // bytes; an expansion that does not fit keeps the cut text.
    const char* group = SvcGetMessagePtr(MSG_EXCLUDE_GROUP);
    char text[4] = {};
    // Copying at most 3 characters into 4 zeroed bytes keeps the last byte zero, so the text is
    // terminated even when the message is longer.
    strncpy(text, group ? group : "", 3);
    char expanded[4];
    memcpy(expanded, text, sizeof(text));
    if (SvcExpandString(sizeof(expanded), expanded) == SVC_OK) memcpy(text, expanded, sizeof(text));
    group_ = text;
  }

  // Sections of a name: alone, then with each suffix (alone when empty).
  std::vector<std::string> Sections(const std::string& base) const {
    // Yields one name per suffix text, twelve in all. The bare name appears only where a suffix is
    // empty, which is why ExcludedBy checks for it separately.
    std::vector<std::string> names;
    for (const std::string& suffix : suffixes_)
      names.push_back(suffix.empty() ? base : base + "." + suffix);
    return names;
  }

  // A non-zero result is a recorded fatal error.
  uint32_t Process(const std::string& section, const std::string& label,
                   const std::string& symbol) {
    Msg(MODULE, "Sup: Processing autodetect section: %s-%s-%s", label.c_str(), key_, label.c_str());
    for (const Entry& entry : ReadEntries(detect_, section.c_str(), key_)) {
      Msg(MODULE, "Sup: Detected module entry %s-%s", entry.module.c_str(), entry.instance.c_str());
      if (Excluded(entry, symbol)) {
        Msg(MODULE, "Sup: Module excluded");
        continue;
      }
      Msg(MODULE, "Sup: Auto detecting module %s-%s", entry.module.c_str(), entry.instance.c_str());
      // The status is ignored on purpose of the loop: a module that is absent or detects nothing
      // must not keep the next entries from being tried.
      SvcAutodetect(profile_, parent_, entry.module.c_str(), entry.instance.c_str());
      if (uint32_t fatal = SvcGetFatalError()) return fatal;
    }
    return SVC_OK;
  }

 private:
  bool ExcludedBy(const std::string& base, const Entry& entry) const {
    std::vector<std::string> names = Sections(base);
    // Puts the bare section first unless it is there already, so "exclude.abc" is consulted even
    // if the first suffix is not empty.
    if (names.empty() || names.front() != base) names.insert(names.begin(), base);
    for (const std::string& name : names)
      for (const Entry& excluded : ReadEntries(detect_, name.c_str(), key_))
        if (SameEntry(entry, excluded)) return true;
    return false;
  }

  bool Excluded(const Entry& entry, const std::string& symbol) const {
    // The generic sections pass an empty symbol and are checked against the group alone; entries
    // of a symbol section can be excluded by either the symbol or the group.
    if (!symbol.empty() && ExcludedBy("exclude." + symbol, entry)) return true;
    return ExcludedBy("exclude." + group_, entry);
  }

  uint64_t parent_;
  uint64_t profile_;
  uint64_t detect_;
  const char* key_;
  std::vector<std::string> suffixes_;
  std::string group_;
};

// Goes from the general to the specific: "generic", then "generic." with the role, then every
// symbol with its suffixes. With 3 symbols that makes 2 + 3 * 12 = 38 sections. The first fatal
// error ends the run.
uint32_t RunAutodetection(uint64_t parent, uint64_t profile, uint64_t detectProfile,
                          const char* key, const _tagSYSOSSYM& symbols, const char* role) {
  Autodetection run(parent, profile, detectProfile, key);
  std::string generic = "generic";
  if (uint32_t status = run.Process(generic, generic, "")) return status;
  std::string roleSection = generic + "." + role;
  if (uint32_t status = run.Process(roleSection, roleSection, "")) return status;
  for (uint32_t i = 0; i < symbols.count; ++i) {
    std::string symbol = symbols.symbols[i];
    for (const std::string& section : run.Sections(symbol))
      if (uint32_t status = run.Process(section, symbol, symbol)) return status;
  }
  return SVC_OK;
}

}  // namespace

uint32_t SvcLoadProfileInstances(uint64_t parent, uint64_t profile, const char* key) {
  if (!key) return SVC_BAD_ARGUMENT;
  const char* section = SvcGetGlobalDataEx()->osFlags & 2 ? "ioModules" : "modules";
  for (const Entry& entry : ReadEntries(profile, section, key)) {
    uint64_t handle = 0;
    SvcAllocateAndStartInstance(profile, parent, SVC_INSTANCE_ANY_TYPE, entry.module.c_str(),
                                entry.instance.c_str(), &handle);
    if (uint32_t fatal = SvcGetFatalError()) return fatal;
  }
  // Also reports a fatal error recorded before the call, even when the section holds no entry for
  // the key.
  return SvcGetFatalError();
}

uint32_t SvcAutodetect(uint64_t profile, uint64_t parent, const char* moduleName,
                       const char* instanceName) {
  uint64_t moduleHandle = 0;
  _tagSYSMOD* module = nullptr;
  uint32_t status = SvcAllocateModule(moduleName, &moduleHandle, &module);
  if (status != SVC_OK) return status;
  Msg(MODULE, "Ins: Driver %s is autodectecting", moduleName);
  _tagVariant arguments[3];
  memset(arguments, 0, sizeof(arguments));
  arguments[0].type = VARIANT_QWORD;
  // The handle travels as two 32-bit halves: 0x0000000100000002 becomes low 2 and high 1. The
  // driver must find the arguments in this order: profile, OS version, OS type.
  arguments[0].value.u64.low = static_cast<uint32_t>(profile);
  arguments[0].value.u64.high = static_cast<uint32_t>(profile >> 32);
  arguments[1].type = VARIANT_ULONG;
  arguments[1].value.u32 = SvcGetOSVersion();
  arguments[2].type = VARIANT_ULONG;
  arguments[2].value.u32 = SvcGetGlobalDataEx()->osType;
  SYSMOD_DRIVER_ENTRY entry = module->driverEntry;
  status = entry ? entry(nullptr, IOCMD_DETECT, arguments) : SVC_NOT_INITIALISED;
  // Only a driver that answers SVC_OK gets an instance. The status returned is that of the
  // detection; a failed start does not change it.
  if (status == SVC_OK) {
    uint64_t handle = 0;
    SvcAllocateAndStartInstance(profile, parent, SVC_INSTANCE_ANY_TYPE, moduleName, instanceName,
                                &handle);
  }
  // Runs whether or not detection succeeded, balancing SvcAllocateModule, and comes after the
  // start so that the module stays held while its instance is created.
  SvcReleaseModule(moduleHandle, &module);
  return status;
}

uint32_t SvcAutodetectProfileInstances(uint64_t parent, uint64_t profile, const char* key) {
  if (!key) return SVC_BAD_ARGUMENT;
  Msg(MODULE, "Sup: Auto detecting profile instances for key %s", key);
  const char* role =
      SvcGetGlobalDataEx()->sessionMode == kSecondarySession ? "secondary" : "primary";

  _tagSYSOSSYM symbols;
  uint32_t status = SvcGetOSSymbols(&symbols);
  if (status != SVC_OK) {
    Msg(CRITICAL, "Sup: Failed to get os symbols (%e)", status);
    return status;
  }
  Msg(MODULE, "Sup: Symbols: ");
  for (uint32_t i = 0; i < symbols.count; ++i) Msg(MODULE, "Sup:    %s", symbols.symbols[i]);

  uint64_t detectProfile = 0;
  status =
      SvcOpenProfile(PATHCONFIG, SvcGetMessagePtr(MSG_DETECT_PROFILE), nullptr, &detectProfile);
  if (status != SVC_OK) {
    Msg(CRITICAL, "Ins: Autodetection profile could not be opened");
    return status;
  }
  status = RunAutodetection(parent, profile, detectProfile, key, symbols, role);
  Msg(MODULE, "Sup: Auto detect completed with error (%e)", status);
  SvcCloseProfile(detectProfile);
  // A recorded fatal error takes precedence over the status of the run, and it is looked up only
  // after the detection profile has been closed.
  if (uint32_t fatal = SvcGetFatalError()) return fatal;
  return status;
}
