/*
 * Asks the directory service for the storage-group entries of the machine's domain and keeps them
 * as a packed array on the instance. Ex2QueryDirectory turns the DNS domain into a base DN, binds
 * the LDAP calls and hands both to Search, which fills a new array through FillEntries and swaps
 * it in only when it is complete. After a failed query the previous array therefore stays in use.
 * Ex2CircularLogging reads the same array under the same list lock, a plain std::mutex, so neither
 * function may be called with that lock held.
 */
#include "ods/dd/exc/directory_query.h"

#include <cstring>
#include <vector>

#include "ods/dd/exc/instance_lock.h"
#include "ods/dd/exc/loaded_library.h"
#include "platform/ldap_client.h"
#include "platform/machine.h"
#include "platform/utf16_text.h"
#include "sup/core/memory.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// kComponentLimit counts the leading ",DC=", which leaves 252 characters for a label. kDnLimit
// counts a terminator, so the finished DN has at most 260 characters.
enum : uint32_t { kComponentLimit = 256, kDnLimit = 261, kLdapFailed = 192 };

const char kFixedDn[] = "CN=Microsoft Exchange,CN=Services,CN=Configuration";
// The search returns just the attributes listed here, so one that FillEntries is to read must be
// added to this list too.
const char16_t* const kAttributes[] = {u"name", u"objectGUID", u"msExchESEParamCircularLog",
                                       u"whenCreated", u"msExchRestore"};

// wldap32's calls, bound for one query.
struct Ldap {
  Ex2LoadedLibrary library{"wldap32.dll"};
  platform::ldap_initWFn init = nullptr;
  platform::ldap_set_optionWFn setOption = nullptr;
  platform::ldap_connectFn connect = nullptr;
  platform::ldap_bind_sWFn bind = nullptr;
  platform::ldap_search_sWFn search = nullptr;
  platform::ldap_count_entriesFn countEntries = nullptr;
  platform::ldap_first_entryFn firstEntry = nullptr;
  platform::ldap_next_entryFn nextEntry = nullptr;
  platform::ldap_get_valuesWFn getValues = nullptr;
  platform::ldap_count_valuesWFn countValues = nullptr;
  platform::ldap_value_freeWFn valueFree = nullptr;
  platform::ldap_msgfreeFn msgFree = nullptr;
  platform::ldap_unbindFn unbind = nullptr;
  platform::LdapGetLastErrorFn lastError = nullptr;

  // The chain stops at the first missing name and leaves the later pointers null, so the calls may
  // be used only after a true result.
  bool Bind() {
    Ex2LoadedLibrary& l = library;
    return l.Bind(&init, "ldap_initW") && l.Bind(&setOption, "ldap_set_optionW") &&
           l.Bind(&connect, "ldap_connect") && l.Bind(&bind, "ldap_bind_sW") &&
           l.Bind(&search, "ldap_search_sW") && l.Bind(&countEntries, "ldap_count_entries") &&
           l.Bind(&firstEntry, "ldap_first_entry") && l.Bind(&nextEntry, "ldap_next_entry") &&
           l.Bind(&getValues, "ldap_get_valuesW") && l.Bind(&countValues, "ldap_count_valuesW") &&
           l.Bind(&valueFree, "ldap_value_freeW") && l.Bind(&msgFree, "ldap_msgfree") &&
           l.Bind(&unbind, "ldap_unbind") && l.Bind(&lastError, "LdapGetLastError");
  }
};

// The first value of the attribute into the packed field out (when
// given); false without one.
bool FirstValue(Ldap& ldap, platform::LDAP* ld, platform::LDAPMessage* entry,
                const char16_t* attribute, void* out) {
  // The array belongs to wldap32 and must go back through valueFree; out gets its own copy before
  // that.
  char16_t** values = ldap.getValues(ld, entry, attribute);
  if (!values) return false;
  if (ldap.countValues(values) > 1)
    Msg(EXCHANGE, "EX2: Multiple values returned for Attribute [%s] from LDAP Server",
        Ex2Narrow(attribute).c_str());
  // The array ends with a null pointer, so a null first element means no value. A null out asks
  // only whether a value exists.
  const bool any = values[0] != nullptr;
  if (any && out) Ex2SetWideField(out, EX2_NAME_CHARS, values[0]);
  ldap.valueFree(values);
  return any;
}

// One entry per result, in result order; 64 when an entry cannot be
// fetched. The recovery group's name into recovery.
uint32_t FillEntries(Ldap& ldap, platform::LDAP* ld, platform::LDAPMessage* result, uint32_t count,
                     _tagEX2_DIRECTORY_ENTRY* entries, std::u16string* recovery) {
  platform::LDAPMessage* entry = ldap.firstEntry(ld, result);
  // The loop is bounded by count, so the null that follows the last entry is not taken for an
  // error; a null before that is.
  for (uint32_t i = 0; i < count; ++i) {
    if (!entry) {
      Msg(EXCHANGE,
          "EX2: Error fetching the next LDAP Search entry. LDAP session will be terminated");
      return 64;
    }
    _tagEX2_DIRECTORY_ENTRY& made = entries[i];
    char16_t circular[EX2_NAME_CHARS] = {};  // aligned: read as a text below
    FirstValue(ldap, ld, entry, u"name", made.name);
    FirstValue(ldap, ld, entry, u"objectGUID", made.objectGuid);
    FirstValue(ldap, ld, entry, u"whenCreated", made.whenCreated);
    // Without the attribute the field keeps the 0 from the caller's memset.
    if (FirstValue(ldap, ld, entry, u"msExchESEParamCircularLog", circular))
      made.circularLogging = std::u16string(circular) == u"1" ? 1 : 0;
    if (FirstValue(ldap, ld, entry, u"msExchRestore", nullptr)) {
      *recovery = Ex2WideField(made.name, EX2_NAME_CHARS);
      Msg(EXCHANGE, "EX2: Recovery Storage Group [%s] detected", Ex2Narrow(recovery->c_str()).c_str());
    }
    entry = ldap.nextEntry(ld, entry);
  }
  return 0;
}

// Connects, binds and searches; the entries into the instance. An LDAP
// failure gives kLdapFailed after its trace.
uint32_t Search(Ldap& ldap, _tagEX2_INSTANCE* instance, const std::u16string& base,
                std::u16string* found) {
  // A null host lets wldap32 pick a server of the default domain.
  platform::LDAP* ld = ldap.init(nullptr, platform::LDAP_PORT);
  if (!ld) {
    Msg(EXCHANGE, "EX2: LDAP_INIT failed with error [%d]", ldap.lastError());
    return kLdapFailed;
  }
  uint32_t status = 0;
  platform::LDAPMessage* result = nullptr;
  // The answer decides which groups are backed up and how: the session is
  // signed and sealed so that it cannot be forged on the way.
  const uint32_t version = 3, on = 1;
  // The options have to be in place before the bind, which negotiates signing and sealing. One
  // refused option skips the later ones and ends the query with kLdapFailed.
  uint32_t error = ldap.setOption(ld, platform::LDAP_OPT_PROTOCOL_VERSION, &version);
  if (!error) error = ldap.setOption(ld, platform::LDAP_OPT_SIGN, &on);
  if (!error) error = ldap.setOption(ld, platform::LDAP_OPT_ENCRYPT, &on);
  if (error) {
    Msg(EXCHANGE, "EX2: Unable to Set options for LDAP connection, Error [%d]", error);
    status = kLdapFailed;
  } else if ((error = ldap.connect(ld, nullptr)) != 0) {
    Msg(EXCHANGE, "EX2: Unable to Connect to the LDAP server, Error [%d]", error);
    status = kLdapFailed;
  } else if ((error = ldap.bind(ld, nullptr, nullptr, platform::LDAP_AUTH_NEGOTIATE)) != 0) {
    Msg(EXCHANGE, "EX2: Unable to bind to the LDAP server, Error [%d]", error);
    status = kLdapFailed;
  } else {
    std::vector<char16_t*> attributes;
    for (const char16_t* attribute : kAttributes)
      attributes.push_back(const_cast<char16_t*>(attribute));
    // ldap_search_sW finds the end of the list by this null.
    attributes.push_back(nullptr);
    error = ldap.search(ld, base.c_str(), platform::LDAP_SCOPE_SUBTREE,
                        u"(objectclass=msExchStorageGroup)", attributes.data(), 0, &result);
    if (error) {
      Msg(EXCHANGE, "EX2: LDAP search returned with Error [%d]", error);
      status = kLdapFailed;
    }
  }
  if (status == 0) {
    const uint32_t count = ldap.countEntries(ld, result);
    if (count == 0) {
      Msg(EXCHANGE, "EX2: No results were returned from the LDAP search.");
      status = 64;
    } else {
      // Search owns block until the swap below; from then on the instance does.
      void* block = nullptr;
      std::u16string recovery;
      if (SvcAllocateMemory(count * EX2_DIRECTORY_ENTRY_SIZE, 0,
                            "EX2: Memory to Store results from LDAP query", &block) != 0) {
        status = 8;
      } else {
        memset(block, 0, count * EX2_DIRECTORY_ENTRY_SIZE);
        status = FillEntries(ldap, ld, result, count, static_cast<_tagEX2_DIRECTORY_ENTRY*>(block),
                             &recovery);
      }
      if (status == 0) {
        // The lock is taken only now, so readers do not wait for the network. List, count and
        // recovery name change together; a result without a recovery group writes an empty name
        // over the old one.
        std::lock_guard<std::mutex> held(Ex2ListLock());
        SvcReleaseMemory(instance->directoryList);
        instance->directoryList = block;
        instance->directoryCount = count;
        Ex2SetWideField(instance->recoveryGroupName, EX2_NAME_CHARS, recovery);
        *found = recovery;
      } else {
        SvcReleaseMemory(block);
      }
    }
  }
  // A failed search can still hand back a message, so the pointer decides here and not the status.
  if (result) ldap.msgFree(result);
  ldap.unbind(ld);
  return status;
}

}  // namespace

// Example: "corp.example" gives kFixedDn followed by ",DC=corp,DC=example". An empty domain runs
// the loop once, finds an empty label and returns false with kFixedDn alone in dn.
bool Ex2DirectoryBaseDn(const std::string& domain, std::string* dn) {
  *dn = kFixedDn;
  bool labelled = false;
  for (size_t start = 0; start <= domain.size();) {
    size_t end = domain.find('.', start);
    if (end == std::string::npos) end = domain.size();
    std::string part = ",DC=" + domain.substr(start, end - start);
    start = end + 1;
    // Four characters are the bare ",DC=": an empty label, as from "corp..example" or a final dot,
    // is left out.
    if (part.size() == 4) continue;
    if (part.size() > kComponentLimit) part.resize(kComponentLimit);
    labelled = true;
    *dn += part;
  }
  if (dn->size() > kDnLimit - 1) dn->resize(kDnLimit - 1);
  return labelled;
}

// Status 64 stands until a base DN with at least one label exists. The name in found is set only
// on success, so a failure empties recovery.
uint32_t Ex2QueryDirectory(_tagEX2_INSTANCE* instance, std::u16string* recovery) {
  std::u16string found;
  uint32_t status = 64;
  std::string dn;
  if (Ex2DirectoryBaseDn(platform::GetDomainName(), &dn)) {
    Ldap ldap;
    if (ldap.Bind()) {
      status = Search(ldap, instance, platform::Utf8ToUtf16Text(dn), &found);
    } else {
      // LdapGetLastError may be the very call that did not bind, so a fixed number is traced.
      Msg(EXCHANGE, "EX2: LDAP_INIT failed with error [%d]", 40);
      status = kLdapFailed;
    }
  }
  if (recovery) *recovery = found;
  return status;
}

bool Ex2CircularLogging(_tagEX2_INSTANCE* instance, const char* groupName) {
  std::lock_guard<std::mutex> held(Ex2ListLock());
  const auto* entries = static_cast<const _tagEX2_DIRECTORY_ENTRY*>(instance->directoryList);
  // The null test covers the time before the first successful query. With equal names the first
  // entry decides.
  for (uint32_t i = 0; entries && i < instance->directoryCount; ++i)
    if (Utf8icmp(Ex2Narrow(Ex2WideField(entries[i].name, EX2_NAME_CHARS).c_str()).c_str(),
                 groupName) == 0)
      return entries[i].circularLogging != 0;
  return false;
}
