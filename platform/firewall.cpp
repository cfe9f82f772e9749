/*
 * Answers COM interfaces of the Windows firewall from a text file with one record per line: a
 * kind, then tab-separated name=value fields. Clients reach the rules through Policy2Object, and
 * the applications through ManagerObject, PolicyObject, ProfileObject and ApplicationsObject in
 * turn. Rule and application objects gather their properties in memory, and nothing reaches the
 * store until Add turns them into a record. Each count or change reads the whole file under
 * g_storeLock, and a change writes it whole again. Errors scripted in firewall.ini are returned
 * before the store is touched.
 */
#include "platform/firewall.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/call_record.h"
#include "platform/com_counted.h"
#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

typedef std::vector<std::pair<std::string, std::string>> Fields;

// Held from ReadStore through WriteStore, so two threads can't both start from the old records and
// lose one change. Those two don't take it themselves. It isn't recursive, so a caller holding it
// must not call Count, RemoveFirst or FirewallRecords.
std::mutex g_storeLock;

std::string StorePath() { return MachineRoot() + "/firewall.rules"; }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// A BSTR as store text: UTF-8 with tabs and line breaks as blanks.
std::string StoreText(BSTR text) {
  // A null text gives an empty string. A tab left in a value would start a new field, and a line
  // break a new record.
  std::string out;
  if (text) Utf16ToUtf8Text(text, &out);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

// The scripted failure of a method, 0 when it has none.
HRESULT Fault(const char* method) {
  // The first matching line decides. Base 0 takes hex as well as decimal, so 0x80070005 comes back
  // as that HRESULT, while a value that is no number gives 0 and the method goes on.
  for (const IniLine& line : ReadIniLines(MachineRoot() + "/firewall.ini"))
    if (Lower(line.section) == "fail" && Lower(line.key) == Lower(method))
      return HRESULT(std::strtoul(line.value.c_str(), nullptr, 0));
  return kComOk;
}

std::vector<std::string> ReadStore() {
  std::vector<std::string> records;
  std::ifstream in(StorePath());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) records.push_back(line);
  return records;
}

// Writes a new file beside the store and renames it over the old one, so a failed write leaves the
// old records in place. The inner block closes the stream before the rename.
HRESULT WriteStore(const std::vector<std::string>& records) {
  const std::string path = StorePath();
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& record : records) out << record << '\n';
    out.flush();
    if (!out) return kComFail;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0 ? kComOk : kComFail;
}

// Kind rule with the fields Name=Web and Action=1 gives those three parts in that order, with one
// tab between them.
std::string Record(const char* kind, const Fields& fields) {
  std::string record = kind;
  for (const auto& field : fields) record += "\t" + field.first + "=" + field.second;
  return record;
}

// Compares the whole word before the first tab, or the whole line when there is none, so a kind
// that only starts alike doesn't match.
bool IsKind(const std::string& record, const char* kind) {
  return record.compare(0, record.find('\t'), kind) == 0;
}

// The value of a field of a record, lower-cased; empty when absent.
std::string LowerField(const std::string& record, const std::string& name) {
  // The leading tab keeps Name from matching inside ApplicationName.
  const std::string key = "\t" + name + "=";
  const size_t at = record.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  // For the last field find returns npos, and the count is then large enough for substr to run to
  // the end.
  return Lower(record.substr(start, record.find('\t', start) - start));
}

// Properties in the order they were set; setting one again replaces it.
void Set(Fields* fields, const char* name, const std::string& value) {
  for (auto& field : *fields)
    if (field.first == name) {
      field.second = value;
      return;
    }
  fields->emplace_back(name, value);
}

// Objects this firewall made carry their kind, so Add can tell its own.
class RuleObject : public ComCounted<INetFwRule> {
 public:
  HRESULT put_Name(BSTR name) override { return Put("Name", StoreText(name)); }
  HRESULT put_Description(BSTR text) override { return Put("Description", StoreText(text)); }
  HRESULT put_ApplicationName(BSTR path) override {
    return Put("ApplicationName", StoreText(path));
  }
  HRESULT put_Protocol(int32_t protocol) override {
    return Put("Protocol", std::to_string(protocol));
  }
  HRESULT put_LocalPorts(BSTR ports) override { return Put("LocalPorts", StoreText(ports)); }
  HRESULT put_Grouping(BSTR grouping) override { return Put("Grouping", StoreText(grouping)); }
  HRESULT put_Profiles(int32_t profiles) override {
    return Put("Profiles", std::to_string(profiles));
  }
  HRESULT put_Action(int32_t action) override { return Put("Action", std::to_string(action)); }
  // VARIANT_BOOL true is -1, so any nonzero value is stored in the one form 1.
  HRESULT put_Enabled(VARIANT_BOOL enabled) override { return Put("Enabled", enabled ? "1" : "0"); }
  HRESULT put_Direction(int32_t direction) override {
    return Put("Direction", std::to_string(direction));
  }

  const Fields& Properties() const { return fields_; }

 protected:
  bool Serves(const GUID& iid) const override { return Same(iid, IID_INetFwRule); }

 private:
  HRESULT Put(const char* name, const std::string& value) {
    Set(&fields_, name, value);
    return kComOk;
  }
  Fields fields_;
};

class ApplicationObject : public ComCounted<INetFwAuthorizedApplication> {
 public:
  HRESULT put_Name(BSTR name) override {
    Set(&fields_, "Name", StoreText(name));
    return kComOk;
  }
  HRESULT put_ProcessImageFileName(BSTR path) override {
    Set(&fields_, "ProcessImageFileName", StoreText(path));
    return kComOk;
  }

  // Enabled by default, as a new authorized application is.
  Fields Properties() const {
    // Works on a copy, so the default goes into the record and not into fields_.
    Fields fields = fields_;
    Set(&fields, "Enabled", "1");
    return fields;
  }

 protected:
  bool Serves(const GUID& iid) const override { return Same(iid, IID_INetFwAuthorizedApplication); }

 private:
  Fields fields_;
};

// The records of one kind in the store.
int32_t Count(const char* kind) {
  std::lock_guard<std::mutex> lock(g_storeLock);
  int32_t count = 0;
  for (const std::string& record : ReadStore())
    if (IsKind(record, kind)) ++count;
  return count;
}

// Takes out the first record of the kind whose field is value (without
// case); none is no failure.
HRESULT RemoveFirst(const char* kind, const char* field, BSTR value) {
  if (HRESULT fault = Fault("Remove")) return fault;
  // The wanted value is converted just as stored ones were, so a name given with a tab still finds
  // its record, where the tab became a blank.
  const std::string wanted = Lower(StoreText(value));
  std::lock_guard<std::mutex> lock(g_storeLock);
  std::vector<std::string> records = ReadStore();
  for (auto it = records.begin(); it != records.end(); ++it)
    if (IsKind(*it, kind) && LowerField(*it, field) == wanted) {
      // The erase makes the iterator invalid, so the loop ends here; further records with the same
      // value stay.
      records.erase(it);
      return WriteStore(records);
    }
  return kComOk;
}

class RulesObject : public ComCounted<INetFwRules> {
 public:
  HRESULT get_Count(int32_t* count) override {
    if (!count) return kComInvalidArgument;
    if (HRESULT fault = Fault("get_Count")) return fault;
    *count = Count("rule");
    return kComOk;
  }
  HRESULT Add(INetFwRule* rule) override {
    // The cast gives null for a null rule and for another implementation's object; only a
    // RuleObject has the Properties that the record is made from.
    RuleObject* own = dynamic_cast<RuleObject*>(rule);
    if (!own) return kComInvalidArgument;
    if (HRESULT fault = Fault("Add")) return fault;
    std::lock_guard<std::mutex> lock(g_storeLock);
    std::vector<std::string> records = ReadStore();
    // Added without looking for the same name, so rules of one name can stand side by side.
    records.push_back(Record("rule", own->Properties()));
    return WriteStore(records);
  }
  HRESULT Remove(BSTR name) override { return RemoveFirst("rule", "Name", name); }
};

class Policy2Object : public ComCounted<INetFwPolicy2> {
 public:
  HRESULT get_Rules(INetFwRules** rules) override {
    if (!rules) return kComInvalidArgument;
    *rules = nullptr;
    // *rules is cleared before this check, so a scripted failure leaves the caller null and not an
    // old pointer. The other getters that hand out objects keep the same order.
    if (HRESULT fault = Fault("get_Rules")) return fault;
    *rules = new RulesObject;
    return kComOk;
  }

 protected:
  bool Serves(const GUID& iid) const override { return Same(iid, IID_INetFwPolicy2); }
};

class ApplicationsObject : public ComCounted<INetFwAuthorizedApplications> {
 public:
  HRESULT get_Count(int32_t* count) override {
    if (!count) return kComInvalidArgument;
    *count = Count("application");
    return kComOk;
  }
  HRESULT Add(INetFwAuthorizedApplication* application) override {
    ApplicationObject* own = dynamic_cast<ApplicationObject*>(application);
    if (!own) return kComInvalidArgument;
    if (HRESULT fault = Fault("Add")) return fault;
    const std::string record = Record("application", own->Properties());
    // The image path is the key, compared without case: adding C:\Apps\A.exe after c:\apps\a.exe
    // replaces the older record where it stands, name included.
    const std::string image = LowerField(record, "ProcessImageFileName");
    std::lock_guard<std::mutex> lock(g_storeLock);
    std::vector<std::string> records = ReadStore();
    for (std::string& old : records)
      if (IsKind(old, "application") && LowerField(old, "ProcessImageFileName") == image) {
        old = record;
        return WriteStore(records);
      }
    records.push_back(record);
    return WriteStore(records);
  }
  HRESULT Remove(BSTR imageFileName) override {
    return RemoveFirst("application", "ProcessImageFileName", imageFileName);
  }
};

class ProfileObject : public ComCounted<INetFwProfile> {
 public:
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** applications) override {
    if (!applications) return kComInvalidArgument;
    *applications = nullptr;
    if (HRESULT fault = Fault("get_AuthorizedApplications")) return fault;
    *applications = new ApplicationsObject;
    return kComOk;
  }
};

class PolicyObject : public ComCounted<INetFwPolicy> {
 public:
  HRESULT get_CurrentProfile(INetFwProfile** profile) override {
    if (!profile) return kComInvalidArgument;
    *profile = nullptr;
    if (HRESULT fault = Fault("get_CurrentProfile")) return fault;
    *profile = new ProfileObject;
    return kComOk;
  }
};

class ManagerObject : public ComCounted<INetFwMgr> {
 public:
  HRESULT get_LocalPolicy(INetFwPolicy** policy) override {
    if (!policy) return kComInvalidArgument;
    *policy = nullptr;
    if (HRESULT fault = Fault("get_LocalPolicy")) return fault;
    *policy = new PolicyObject;
    return kComOk;
  }

 protected:
  bool Serves(const GUID& iid) const override { return Same(iid, IID_INetFwMgr); }
};

// QueryInterface takes a reference for the caller, and Release gives back the one from creation;
// when the interface is refused, that Release leaves no object behind.
template <typename Object>
HRESULT Make(const GUID& iid, void** object) {
  Object* made = new Object;
  HRESULT result = made->QueryInterface(iid, object);
  made->Release();
  return result;
}

// Initializing this constant is what registers the classes, with no call from elsewhere. The
// rules, applications, profile and policy objects aren't registered, as clients get them from the
// getters above.
const bool g_served = [] {
  RegisterComClass(CLSID_NetFwMgr, Make<ManagerObject>);
  RegisterComClass(CLSID_NetFwAuthorizedApplication, Make<ApplicationObject>);
  RegisterComClass(CLSID_NetFwPolicy2, Make<Policy2Object>);
  RegisterComClass(CLSID_NetFwRule, Make<RuleObject>);
  return true;
}();

}  // namespace

// Returns a copy of the raw lines in file order, so the caller can go on using it while other
// threads change the store.
std::vector<std::string> FirewallRecords() {
  std::lock_guard<std::mutex> lock(g_storeLock);
  return ReadStore();
}

}  // namespace platform
