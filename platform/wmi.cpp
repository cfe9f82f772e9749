/*
 * Plays a WMI service to its COM clients from a model read from wmi.ini. A client connects through
 * the locator, hands the services object to the refresher's AddEnum, calls Refresh, and only then
 * finds instances through GetObjects, whose objects give out property handles and values. Each of
 * these calls goes through Call, which can put a scripted result in place of the real one and logs
 * the outcome. A connection and a refresher each read their own model, which does not change
 * afterwards. A process-wide hold and counter let other code stop refreshes and wait for them.
 */
#include "platform/wmi.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com_counted.h"
#include "platform/machine.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

struct WmiProperty {
  std::string name;
  int32_t type;
  std::string text;  // CIM_STRING, CIM_DATETIME
  uint64_t number;   // CIM_UINT32, CIM_UINT64, CIM_BOOLEAN
};
typedef std::vector<WmiProperty> WmiInstance;

struct WmiClass {
  std::string name;
  std::vector<WmiInstance> instances;
};

struct WmiModel {
  std::vector<WmiClass> classes;
  std::map<std::string, HRESULT> failures;  // lower-case method -> result
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  // The carriage return is trimmed too, so a wmi.ini with CRLF line ends reads the same.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Narrow(const char16_t* text) {
  std::string out;
  if (text) Utf16ToUtf8Text(text, &out);
  return out;
}

WmiClass* FindClass(WmiModel* model, const std::string& name) {
  for (WmiClass& c : model->classes)
    if (Lower(c.name) == Lower(name)) return &c;
  return nullptr;
}

bool ParseProperty(const std::string& name, const std::string& value, WmiProperty* property) {
  // Split at the first colon, so s:a:b is the string a:b.
  const size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = Lower(value.substr(0, colon));
  const std::string text = value.substr(colon + 1);
  property->name = name;
  property->number = 0;
  if (kind == "s") {
    property->type = CIM_STRING;
    property->text = text;
  } else if (kind == "date") {
    property->type = CIM_DATETIME;
    property->text = text;
  } else if (kind == "u32" || kind == "u64") {
    property->type = kind == "u32" ? CIM_UINT32 : CIM_UINT64;
    // Base 0 reads 0x10 as 16 and 010 as 8; text without digits gives 0.
    property->number = std::strtoull(text.c_str(), nullptr, 0);
  } else if (kind == "bool") {
    property->type = CIM_BOOLEAN;
    property->number = Lower(text) == "true" || text == "1";
  } else {
    return false;
  }
  return true;
}

// The machine's classes as wmi.ini describes them, or a physical machine.
WmiModel ReadModel() {
  WmiModel model;
  std::ifstream in(MachineRoot() + "/wmi.ini");
  if (!in) {
    model.classes.push_back({"Win32_ComputerSystem",
                             {{{"Manufacturer", CIM_STRING, "Generic PC Company", 0},
                               {"Model", CIM_STRING, "Desktop Tower 100", 0}}}});
    model.classes.push_back({"Win32_BIOS", {{{"Version", CIM_STRING, "GENERIC - 1", 0}}}});
    return model;
  }
  std::string line;
  WmiInstance* instance = nullptr;
  bool failSection = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string section = Trim(line.substr(1, line.size() - 2));
      // Cleared before a class or instance is added, since either can move the vector that the old
      // pointer leads into. While it is null, property lines are dropped: before the first section
      // and after a declaration.
      instance = nullptr;
      failSection = Lower(section) == "fail";
      if (failSection) continue;
      const size_t colon = section.find(':');
      // [Name:0] declares a class without instances; [Name], [Name:1] and [Name:2] each add one
      // instance to Name. The number itself is not kept, so the order in the file decides.
      const bool declaration = colon != std::string::npos && Trim(section.substr(colon + 1)) == "0";
      const std::string name = Trim(section.substr(0, colon));
      WmiClass* found = FindClass(&model, name);
      if (!found) {
        model.classes.push_back({name, {}});
        found = &model.classes.back();
      }
      if (!declaration) {
        found->instances.emplace_back();
        instance = &found->instances.back();
      }
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (failSection) {
      model.failures[Lower(key)] = static_cast<HRESULT>(std::strtoul(value.c_str(), nullptr, 0));
      continue;
    }
    WmiProperty property;
    if (instance && ParseProperty(key, value, &property)) instance->push_back(property);
  }
  return model;
}

std::mutex g_callsLock;

// Records the call and gives its scripted failure, if any.
HRESULT Call(const WmiModel& model, const std::string& method, const std::string& arguments,
             HRESULT result = kComOk) {
  // The scripted code replaces whatever the caller worked out, so callers must go by the returned
  // value and hand out objects only after this call.
  auto failure = model.failures.find(Lower(method));
  if (failure != model.failures.end()) result = failure->second;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
  std::lock_guard<std::mutex> hold(g_callsLock);
  std::ofstream(MachineRoot() + "/wmi.calls", std::ios::app)
      << method << (arguments.empty() ? "" : " ") << arguments << " -> " << code << "\n";
  return result;
}

// Guards the hold flag and the counter. One condition variable serves both the refreshes that wait
// for the hold to end and the callers that wait for a count, so it is signalled with notify_all.
std::mutex g_refreshLock;
std::condition_variable g_refreshChanged;
bool g_holdRefresh = false;
uint32_t g_refreshes = 0;

template <typename Interface>
using Counted = ComCounted<Interface>;

// Holds its own copy of one instance, so later refreshes do not alter values a client is reading;
// the shared model is kept for its scripted failures.
class ObjectAccess : public Counted<IWbemObjectAccess> {
 public:
  ObjectAccess(std::shared_ptr<const WmiModel> model, const WmiInstance& instance)
      : model_(std::move(model)), instance_(instance) {}

  HRESULT GetPropertyHandle(const char16_t* name, int32_t* type, int32_t* handle) override {
    const std::string wanted = Narrow(name);
    HRESULT result = WBEM_E_NOT_FOUND;
    // The handle is the property's index in the instance. Names are matched without case, and the
    // first wins when wmi.ini gives one twice.
    for (size_t i = 0; i < instance_.size(); ++i)
      if (Lower(instance_[i].name) == Lower(wanted)) {
        if (type) *type = instance_[i].type;
        if (handle) *handle = static_cast<int32_t>(i);
        result = kComOk;
        break;
      }
    return Call(*model_, "GetPropertyHandle", wanted, result);
  }
  HRESULT Lock(int32_t) override { return Call(*model_, "Lock", ""); }
  HRESULT Unlock(int32_t) override { return Call(*model_, "Unlock", ""); }

  HRESULT ReadPropertyValue(int32_t handle, int32_t size, int32_t* read, uint8_t* buffer) override {
    const WmiProperty* property = At(handle);
    HRESULT result = kComOk;
    if (!property || !read) {
      result = WBEM_E_INVALID_PARAMETER;
    } else if (property->type != CIM_STRING && property->type != CIM_DATETIME) {
      result = WBEM_E_TYPE_MISMATCH;
    } else {
      const std::u16string units = Utf8ToUtf16Text(property->text);
      // Bytes, with the UTF-16 terminator: GENERIC - 1 has 11 units, so (11 + 1) * 2 = 24. *read
      // gets this even when the buffer is too small or null, so a caller can ask for the size
      // first.
      const int32_t needed = static_cast<int32_t>((units.size() + 1) * 2);
      *read = needed;
      if (needed > size || !buffer)
        result = WBEM_E_BUFFER_TOO_SMALL;
      else
        std::memcpy(buffer, units.c_str(), static_cast<size_t>(needed));
    }
    return Call(*model_, "ReadPropertyValue", Name(handle) + " " + std::to_string(size), result);
  }
  HRESULT ReadDWORD(int32_t handle, uint32_t* value) override {
    return ReadNumber(
        "ReadDWORD", handle, CIM_UINT32, [&](uint64_t n) { *value = static_cast<uint32_t>(n); },
        value != nullptr);
  }
  HRESULT ReadQWORD(int32_t handle, uint64_t* value) override {
    return ReadNumber(
        "ReadQWORD", handle, CIM_UINT64, [&](uint64_t n) { *value = n; }, value != nullptr);
  }

 private:
  // The type must match exactly: ReadDWORD refuses a CIM_UINT64, and both readers refuse a
  // CIM_BOOLEAN. The value is stored after Call, so on a failure, scripted or not, the caller's
  // variable keeps what it had.
  template <typename Store>
  HRESULT ReadNumber(const char* method, int32_t handle, int32_t type, Store store, bool out) {
    const WmiProperty* property = At(handle);
    HRESULT result = kComOk;
    if (!property || !out)
      result = WBEM_E_INVALID_PARAMETER;
    else if (property->type != type)
      result = WBEM_E_TYPE_MISMATCH;
    result = Call(*model_, method, Name(handle), result);
    if (result == kComOk) store(property->number);
    return result;
  }
  // Handles come from the client, so a negative or too large one gives null instead of an index.
  const WmiProperty* At(int32_t handle) const {
    return handle >= 0 && static_cast<size_t>(handle) < instance_.size() ? &instance_[handle]
                                                                         : nullptr;
  }
  std::string Name(int32_t handle) const {
    const WmiProperty* property = At(handle);
    return property ? property->name : std::to_string(handle);
  }

  std::shared_ptr<const WmiModel> model_;
  WmiInstance instance_;
};

// current_ is empty until the first Update, so GetObjects before a Refresh reports 0 objects. The
// class is copied, which keeps the enumerator independent of the services object it came from.
class HiPerfEnum : public Counted<IWbemHiPerfEnum> {
 public:
  HiPerfEnum(std::shared_ptr<const WmiModel> model, const WmiClass& wmiClass)
      : model_(std::move(model)), class_(wmiClass) {}

  HRESULT GetObjects(int32_t, uint32_t capacity, IWbemObjectAccess** objects,
                     uint32_t* returned) override {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t count = static_cast<uint32_t>(current_.size());
    HRESULT result = kComOk;
    if (!returned)
      result = WBEM_E_INVALID_PARAMETER;
    else if (count > capacity || (count && !objects))
      result = WBEM_E_BUFFER_TOO_SMALL;
    // All or nothing: with 2 instances and room for 1, *returned is 2, the result is
    // WBEM_E_BUFFER_TOO_SMALL and no object is made, so the caller can come back with a larger
    // array.
    if (returned) *returned = count;
    result = Call(*model_, "GetObjects", class_.name + " " + std::to_string(capacity), result);
    if (result != kComOk) return result;
    for (uint32_t i = 0; i < count; ++i) objects[i] = new ObjectAccess(model_, current_[i]);
    return result;
  }

  // What the refresher brings: the class's instances as they stand now.
  void Update() {
    std::lock_guard<std::mutex> hold(lock_);
    current_ = class_.instances;
  }

 private:
  std::shared_ptr<const WmiModel> model_;
  WmiClass class_;
  std::mutex lock_;
  std::vector<WmiInstance> current_;
};

class Services : public Counted<IWbemServices> {
 public:
  explicit Services(std::shared_ptr<const WmiModel> model) : model_(std::move(model)) {}
  const std::shared_ptr<const WmiModel>& Model() const { return model_; }

 private:
  std::shared_ptr<const WmiModel> model_;
};

class Locator : public Counted<IWbemLocator> {
 public:
  HRESULT ConnectServer(const char16_t* path, const char16_t*, const char16_t*, const char16_t*,
                        int32_t, const char16_t*, void*, IWbemServices** services) override {
    auto model = std::make_shared<const WmiModel>(ReadModel());
    const std::string name = Narrow(path);
    HRESULT result = kComOk;
    if (!services)
      result = kComInvalidArgument;
    else if (Lower(name) != "\\\\.\\root\\cimv2")
      result = WBEM_E_INVALID_NAMESPACE;
    result = Call(*model, "ConnectServer", name, result);
    if (result == kComOk) *services = new Services(model);
    return result;
  }

 protected:
  bool Serves(const GUID& iid) const override {
    return std::memcmp(&iid, &IID_IWbemLocator, sizeof iid) == 0;
  }
};

class Refresher : public Counted<IWbemRefresher> {
 public:
  Refresher() : model_(std::make_shared<const WmiModel>(ReadModel())), configure_(this) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (object && std::memcmp(&iid, &IID_IWbemConfigureRefresher, sizeof iid) == 0) {
      // configure_ is a member, not a base, so its pointer is given out by hand; it shares the
      // refresher's count, and this AddRef is what its Release undoes.
      AddRef();
      *object = static_cast<IWbemConfigureRefresher*>(&configure_);
      return kComOk;
    }
    return Counted<IWbemRefresher>::QueryInterface(iid, object);
  }

  HRESULT Refresh(int32_t) override {
    {
      std::unique_lock<std::mutex> hold(g_refreshLock);
      // Waits before the call is logged, so a held refresh has no line in wmi.calls yet. The inner
      // scope drops the lock for the work that follows.
      g_refreshChanged.wait(hold, [] { return !g_holdRefresh; });
    }
    HRESULT result = Call(*model_, "Refresh", "");
    // A failed refresh leaves the enumerators with the instances they had, but is still counted
    // below.
    if (result == kComOk)
      for (HiPerfEnum* enumerator : enumerators_) enumerator->Update();
    {
      std::lock_guard<std::mutex> hold(g_refreshLock);
      ++g_refreshes;
    }
    g_refreshChanged.notify_all();
    return result;
  }

 protected:
  bool Serves(const GUID& iid) const override {
    return std::memcmp(&iid, &IID_IWbemRefresher, sizeof iid) == 0;
  }

  ~Refresher() override {
    // These are only the refresher's own references; a client may still hold an enumerator, which
    // has its own class copy and model.
    for (HiPerfEnum* enumerator : enumerators_) enumerator->Release();
  }

 private:
  // Lives inside the refresher and forwards counting and queries to it, so the two interfaces act
  // as one object. owner_ is not counted: a reference to the object it is part of would keep that
  // alive for good.
  class Configure : public IWbemConfigureRefresher {
   public:
    explicit Configure(Refresher* owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** object) override {
      return owner_->QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }
    HRESULT AddEnum(IWbemServices* services, const char16_t* className, int32_t, void*,
                    IWbemHiPerfEnum** enumerator, int32_t* id) override {
      return owner_->AddEnum(services, className, enumerator, id);
    }

   private:
    Refresher* owner_;
  };

  HRESULT AddEnum(IWbemServices* services, const char16_t* className, IWbemHiPerfEnum** enumerator,
                  int32_t* id) {
    const std::string name = Narrow(className);
    HRESULT result = kComOk;
    const WmiClass* found = nullptr;
    if (!services || !enumerator) {
      result = kComInvalidArgument;
    } else {
      // The cast holds only for a services object made by ConnectServer above; no other
      // implementation of the interface may be passed.
      const auto& model = static_cast<Services*>(services)->Model();
      for (const WmiClass& c : model->classes)
        if (Lower(c.name) == Lower(name)) found = &c;
      if (!found) result = WBEM_E_INVALID_CLASS;
    }
    // Scripted failures of AddEnum and Refresh come from the refresher's model, those of
    // GetObjects and the property calls from the connection's, which the enumerator takes over
    // below.
    result = Call(*model_, "AddEnum", name, result);
    if (result != kComOk) return result;
    HiPerfEnum* made = new HiPerfEnum(static_cast<Services*>(services)->Model(), *found);
    made->AddRef();  // the refresher's own reference
    enumerators_.push_back(made);
    *enumerator = made;
    if (id) *id = static_cast<int32_t>(enumerators_.size());
    return result;
  }

  std::shared_ptr<const WmiModel> model_;
  Configure configure_;
  std::vector<HiPerfEnum*> enumerators_;
};

// A class factory that can be scripted to fail ("[fail] WbemLocator=...").
template <typename Object>
HRESULT Make(const char* name, const GUID& iid, void** object) {
  HRESULT result = Call(ReadModel(), name, "");
  if (result != kComOk) return result;
  Object* made = new Object;
  // The caller gets its own reference here, and Release then drops the one the object was made
  // with; an iid that is refused thus destroys the object.
  result = made->QueryInterface(iid, object);
  made->Release();
  return result;
}

// The value itself is not used: its initialisation registers the two factories when the program's
// static objects are set up.
const bool g_served = [] {
  RegisterComClass(CLSID_WbemLocator, [](const GUID& iid, void** object) {
    return Make<Locator>("WbemLocator", iid, object);
  });
  RegisterComClass(CLSID_WbemRefresher, [](const GUID& iid, void** object) {
    return Make<Refresher>("WbemRefresher", iid, object);
  });
  return true;
}();

}  // namespace

// Stops refreshes that have yet to pass the wait in Refresh; one already past it runs to its end.
void HoldWmiRefresh() {
  std::lock_guard<std::mutex> hold(g_refreshLock);
  g_holdRefresh = true;
}

void ReleaseWmiRefresh() {
  {
    std::lock_guard<std::mutex> hold(g_refreshLock);
    g_holdRefresh = false;
  }
  g_refreshChanged.notify_all();
}

uint32_t WmiRefreshCount() {
  std::lock_guard<std::mutex> hold(g_refreshLock);
  return g_refreshes;
}

// count is a total over all refreshers since program start, not a number of further refreshes: to
// wait for the next one, take WmiRefreshCount() beforehand and pass that plus 1. False when the
// time runs out first.
bool WaitForWmiRefreshes(uint32_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(g_refreshLock);
  return g_refreshChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                   [count] { return g_refreshes >= count; });
}

// Takes the lock that Call appends under, so no half-written line is read. A missing file gives an
// empty list.
std::vector<std::string> WmiCalls() {
  std::lock_guard<std::mutex> hold(g_callsLock);
  std::vector<std::string> calls;
  std::ifstream in(MachineRoot() + "/wmi.calls");
  std::string line;
  while (std::getline(in, line)) calls.push_back(line);
  return calls;
}

}  // namespace platform
