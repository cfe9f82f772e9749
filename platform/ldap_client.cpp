/*
 * Stands in for wldap32.dll with a directory scripted in directory.ini under the machine root, so
 * these functions open no network connection themselves. ldap_initW makes a handle, connecting and
 * binding set its flags, a search copies the matching entries into a result, and the entry and
 * value calls read from that copy. Handles, results and value arrays stay in g_live until freed;
 * g_lock guards that set, the objects and the call record. Calls that finish through Done also
 * leave the thread's last error.
 */
#include "platform/ldap_client.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/call_record.h"
#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {

// The flags enforce the order of calls: binding without a connection, or searching without a bind,
// gives LDAP_SERVER_DOWN.
struct LDAP {
  bool connected = false;
  bool bound = false;
};

// A search result holds its entries; each entry points back at it.
struct LDAPMessage {
  LDAPMessage* result = nullptr;  // the result an entry belongs to; null for the result
  size_t index = 0;
  // In a result, entries and entryRecords run in parallel. Both stay empty in an entry record,
  // which finds its attributes at result->entries[index].
  std::vector<std::map<std::string, std::vector<std::string>>> entries;
  std::vector<LDAPMessage*> entryRecords;
};

namespace {

struct Entry {
  std::string dn;
  std::map<std::string, std::vector<std::string>> attributes;  // names in lower case
};

std::mutex g_lock;
CallRecord g_calls("ldap.calls");
// Pointers from callers are checked against this set. Entry records are not in it: they live and
// die with their result.
std::set<void*> g_live;
thread_local uint32_t t_lastError = 0;

std::string Lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Null becomes "-", which keeps its place visible in the recorded arguments.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text) Utf16ToUtf8Text(text, &out);
  return text ? out : "-";
}

std::string ScriptPath() { return MachineRoot() + "/directory.ini"; }

bool Scripted() { return access(ScriptPath().c_str(), F_OK) == 0; }

// Neighbouring lines with the same DN form one entry, and a repeated key adds a value: two
// "member" lines give one attribute with two values. A DN that comes back after another entry
// starts a new one.
std::vector<Entry> Entries() {
  std::vector<Entry> entries;
  for (const IniLine& line : ReadIniLines(ScriptPath())) {
    if (line.section.compare(0, 6, "entry:") != 0) continue;
    if (entries.empty() || entries.back().dn != line.section.substr(6))
      entries.push_back({line.section.substr(6), {}});
    entries.back().attributes[Lower(line.key)].push_back(line.value);
  }
  return entries;
}

// When several lines name the call, the last one wins. Callers ask here before their own checks,
// so a scripted error takes precedence over a parameter error.
uint32_t Result(const char* call) {
  std::vector<uint32_t> results;
  for (const IniLine& line : ReadIniLines(ScriptPath()))
    if (line.section == "results" && line.key == call) results = ParseResults(line.value);
  return g_calls.Scripted(call, results);
}

uint32_t Done(const char* call, const std::string& arguments, uint32_t result) {
  t_lastError = result;
  return g_calls.Record(call, arguments, result);
}

// Only the tail is compared: "CN=Bob,DC=corp" ends with "dc=corp", and an empty tail fits any
// text.
bool EndsWithoutCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         strcasecmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// "(attribute=value)"; anything else matches every entry.
bool Matches(const Entry& entry, const std::string& filter) {
  if (filter.size() < 3 || filter.front() != '(' || filter.back() != ')') return true;
  // "(CN=Bob)" splits at its first "=". The name is lowered to match the keys Entries stores, and
  // one equal value is enough.
  const std::string inner = filter.substr(1, filter.size() - 2);
  const size_t equals = inner.find('=');
  if (equals == std::string::npos) return true;
  auto found = entry.attributes.find(Lower(inner.substr(0, equals)));
  if (found == entry.attributes.end()) return false;
  for (const std::string& value : found->second)
    if (strcasecmp(value.c_str(), inner.substr(equals + 1).c_str()) == 0) return true;
  return false;
}

// Only creates the handle, without contacting anything. On null the reason is in LdapGetLastError.
LDAP* ldap_initW(const char16_t* host, uint32_t port) {
  std::lock_guard<std::mutex> held(g_lock);
  const uint32_t result = Result("ldap_init");
  Done("ldap_init", Narrow(host) + " " + std::to_string(port), result);
  if (result) return nullptr;
  auto* ld = new LDAP;
  g_live.insert(ld);
  return ld;
}

// Takes no lock itself, so the caller must already hold g_lock.
bool Live(void* object) { return object && g_live.count(object); }

uint32_t ldap_set_optionW(LDAP* ld, uint32_t option, const void* value) {
  std::lock_guard<std::mutex> held(g_lock);
  uint32_t result = Result("ldap_set_option");
  if (!result && (!Live(ld) || !value)) result = LDAP_PARAM_ERROR;
  char text[48];
  // The option is recorded but not kept in the handle. value is read as a 32-bit number even when
  // the call fails, so it must point to four readable bytes.
  snprintf(text, sizeof(text), "0x%X %u", option, value ? *static_cast<const uint32_t*>(value) : 0);
  return Done("ldap_set_option", text, result);
}

uint32_t ldap_connect(LDAP* ld, void*) {
  std::lock_guard<std::mutex> held(g_lock);
  uint32_t result = Result("ldap_connect");
  if (!result && !Live(ld)) result = LDAP_PARAM_ERROR;
  // Without directory.ini there is no server to reach.
  if (!result && !Scripted()) result = LDAP_SERVER_DOWN;
  if (!result) ld->connected = true;
  return Done("ldap_connect", "", result);
}

uint32_t ldap_bind_sW(LDAP* ld, const char16_t* dn, const char16_t* credentials, uint32_t method) {
  std::lock_guard<std::mutex> held(g_lock);
  uint32_t result = Result("ldap_bind_s");
  if (!result && !Live(ld)) result = LDAP_PARAM_ERROR;
  // Reading ld is allowed here because an unknown handle has already made result nonzero.
  if (!result && !ld->connected) result = LDAP_SERVER_DOWN;
  if (!result) ld->bound = true;
  char text[64];
  // The record shows only whether credentials were given, not their text.
  snprintf(text, sizeof(text), " %s 0x%X", credentials ? "credentials" : "-", method);
  return Done("ldap_bind_s", Narrow(dn) + text, result);
}

uint32_t ldap_search_sW(LDAP* ld, const char16_t* base, uint32_t scope, const char16_t* filter,
                        char16_t** attributes, uint32_t attributesOnly, LDAPMessage** out) {
  std::lock_guard<std::mutex> held(g_lock);
  uint32_t result = Result("ldap_search_s");
  if (!result && (!Live(ld) || !out)) result = LDAP_PARAM_ERROR;
  if (!result && !ld->bound) result = LDAP_SERVER_DOWN;
  std::string arguments = Narrow(base) + " " + std::to_string(scope) + " " + Narrow(filter);
  for (char16_t** at = attributes; at && *at; ++at) arguments += " " + Narrow(*at);
  arguments += " " + std::to_string(attributesOnly);
  // Cleared on failure too, so the caller is not left with an old pointer.
  if (out) *out = nullptr;
  if (!result) {
    auto* message = new LDAPMessage;
    const std::string wanted = Narrow(base);
    // The DN suffix and the filter alone select entries; scope, attribute list and attributesOnly
    // are just recorded.
    for (const Entry& entry : Entries())
      if (EndsWithoutCase(entry.dn, wanted) && Matches(entry, Narrow(filter)))
        message->entries.push_back(entry.attributes);
    for (size_t i = 0; i < message->entries.size(); ++i) {
      auto* record = new LDAPMessage;
      record->result = message;
      record->index = i;
      message->entryRecords.push_back(record);
    }
    g_live.insert(message);
    *out = message;
  }
  return Done("ldap_search_s", arguments, result);
}

uint32_t ldap_count_entries(LDAP*, LDAPMessage* result) {
  std::lock_guard<std::mutex> held(g_lock);
  return Live(result) ? uint32_t(result->entries.size()) : 0;
}

LDAPMessage* ldap_first_entry(LDAP*, LDAPMessage* result) {
  std::lock_guard<std::mutex> held(g_lock);
  if (!Live(result) || result->entryRecords.empty()) return nullptr;
  return result->entryRecords[0];
}

LDAPMessage* ldap_next_entry(LDAP*, LDAPMessage* entry) {
  std::lock_guard<std::mutex> held(g_lock);
  // The entry's own field is read first, so it must come from a result not yet freed. Passing the
  // result itself gives null, because its result pointer is null.
  if (!entry || !Live(entry->result)) return nullptr;
  const size_t next = entry->index + 1;
  return next < entry->result->entryRecords.size() ? entry->result->entryRecords[next] : nullptr;
}

char16_t** ldap_get_valuesW(LDAP*, LDAPMessage* entry, const char16_t* attribute) {
  std::lock_guard<std::mutex> held(g_lock);
  if (!entry || !Live(entry->result) || !attribute) return nullptr;
  const auto& attributes = entry->result->entries[entry->index];
  auto found = attributes.find(Lower(Narrow(attribute)));
  if (found == attributes.end() || found->second.empty()) return nullptr;
  // The extra slot holds the null at which ldap_count_valuesW and ldap_value_freeW stop.
  auto** values = new char16_t*[found->second.size() + 1];
  for (size_t i = 0; i < found->second.size(); ++i) {
    const std::u16string wide = Utf8ToUtf16Text(found->second[i]);
    values[i] = new char16_t[wide.size() + 1];
    std::copy(wide.begin(), wide.end(), values[i]);
    values[i][wide.size()] = u'\0';
  }
  values[found->second.size()] = nullptr;
  // The array is a copy of its own: it outlives ldap_msgfree and needs ldap_value_freeW.
  g_live.insert(values);
  return values;
}

uint32_t ldap_count_valuesW(char16_t** values) {
  uint32_t count = 0;
  for (char16_t** at = values; at && *at; ++at) ++count;
  return count;
}

uint32_t ldap_value_freeW(char16_t** values) {
  std::lock_guard<std::mutex> held(g_lock);
  if (!Live(values)) return 0;
  g_live.erase(values);
  for (char16_t** at = values; *at; ++at) delete[] * at;
  delete[] values;
  return 0;
}

uint32_t ldap_msgfree(LDAPMessage* result) {
  std::lock_guard<std::mutex> held(g_lock);
  // An entry pointer is not in g_live, so passing one frees nothing; freeing the result ends all
  // its entries.
  if (!Live(result)) return 0;
  g_live.erase(result);
  for (LDAPMessage* record : result->entryRecords) delete record;
  delete result;
  return 0;
}

// Results and value arrays survive the handle and still have to be freed on their own.
uint32_t ldap_unbind(LDAP* ld) {
  std::lock_guard<std::mutex> held(g_lock);
  const bool live = Live(ld);
  if (live) {
    g_live.erase(ld);
    delete ld;
  }
  return Done("ldap_unbind", "", live ? 0 : LDAP_PARAM_ERROR);
}

uint32_t LdapGetLastError() { return t_lastError; }

// The signature is lost in the cast, so whoever calls the export must cast back to the exact type.
template <typename F>
SystemExport Entry(const char* name, F* function) {
  return {name, reinterpret_cast<void*>(function)};
}

}  // namespace

SystemLibrary LdapClientLibrary() {
  SystemLibrary library;
  library.name = "wldap32.dll";
  library.exports = {
      Entry("ldap_initW", &ldap_initW),
      Entry("ldap_set_optionW", &ldap_set_optionW),
      Entry("ldap_connect", &ldap_connect),
      Entry("ldap_bind_sW", &ldap_bind_sW),
      Entry("ldap_search_sW", &ldap_search_sW),
      Entry("ldap_count_entries", &ldap_count_entries),
      Entry("ldap_first_entry", &ldap_first_entry),
      Entry("ldap_next_entry", &ldap_next_entry),
      Entry("ldap_get_valuesW", &ldap_get_valuesW),
      Entry("ldap_count_valuesW", &ldap_count_valuesW),
      Entry("ldap_value_freeW", &ldap_value_freeW),
      Entry("ldap_msgfree", &ldap_msgfree),
      Entry("ldap_unbind", &ldap_unbind),
      Entry("LdapGetLastError", &LdapGetLastError),
  };
  return library;
}

// A result counts once however many entries it has; the count returns to 0 when everything has
// been freed.
uint32_t LdapLiveObjects() {
  std::lock_guard<std::mutex> held(g_lock);
  return uint32_t(g_live.size());
}

}  // namespace platform
