/*
 * Turns an XML query into periodic XML samples of WMI data. The constructor parses the query and
 * starts a thread that connects to WMI, adds one refreshable enumerator per queried class and then
 * loops: refresh, read the objects, print the result, pause. PopulateClassEntry builds one class's
 * element, fetching objects through BuildEnumObjectList and values through AddProperty, which
 * picks a reader by property type. The finished text is the meeting point with GetXmlData and is
 * exchanged under m_lock; the wake-up event shortens the pause for a new interval or for the end.
 * Errors travel as exceptions, and the level that catches them decides how much of a sample is
 * lost.
 */
#include "sup++/win/y_wmi_monitor.h"

#include <string>
#include <utility>

#include "sup++/core/y_error.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/winext/win_ext_registry_text.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\win\\YWmiMonitor";
// Counted in bytes, as ReadPropertyValue expects: room for 256 UTF-16 units, or 255 and a
// terminator.
const uint32_t kStringBuffer = 512;
const uint32_t kSampleWaitMs = 1000;

[[noreturn]] void RaiseCom(platform::HRESULT result, uint32_t line, const char* function) {
  YRaise(SUP_EXC, static_cast<uint32_t>(result), YERROR_KIND_COM, line, kSource, function);
}

void Check(platform::HRESULT result, uint32_t line, const char* function) {
  // Only negative results are failures. CoInitializeEx, for example, returns the positive S_FALSE
  // when COM is already initialized on the thread, and that must pass.
  if (result < 0) RaiseCom(result, line, function);
}

std::u16string Wide(const YString& text) {
  std::u16string wide;
  winext::ToWide(text.c_str(), &wide);
  return wide;
}

// Lock(0) on construction, Unlock(0) however the read ends.
class ObjectLock {
 public:
  explicit ObjectLock(platform::IWbemObjectAccess* object) : m_object(object) { object->Lock(0); }
  ~ObjectLock() { m_object->Unlock(0); }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
  platform::IWbemObjectAccess* m_object;
};

// The property's handle after checking its type.
int32_t PropertyHandle(platform::IWbemObjectAccess* object, const YString& property, int32_t type,
                       const char* notThatType, uint32_t line, const char* function) {
  int32_t found = 0, handle = 0;
  Check(object->GetPropertyHandle(Wide(property).c_str(), &found, &handle), line, function);
  // The type is compared before a value is read, so a reader never fills a variable of the wrong
  // size. The line and function come from the caller, so the error names the getter.
  if (found != type)
    YRaiseInfo(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, line, kSource, function,
               notThatType);
  return handle;
}

// A number property, read under the object's lock.
template <typename T>
T ReadNumber(platform::IWbemObjectAccess* object, const YString& property, int32_t type,
             const char* notThatType,
             platform::HRESULT (platform::IWbemObjectAccess::*read)(int32_t, T*),
             const char* function) {
  ObjectLock locked(object);
  const int32_t handle = PropertyHandle(object, property, type, notThatType, __LINE__, function);
  T value = 0;
  Check((object->*read)(handle, &value), __LINE__, function);
  return value;
}

}  // namespace

YWmiMonitor::YWmiMonitor(const YString& query, uint32_t refreshInterval)
    : YBase("YWmiMonitor", true),
      m_thread([this] { MonitorThread(m_thread); }, "System monitor"),
      m_refreshInterval(refreshInterval) {
  m_query.Parse(query.c_str());
  // Clearing drops whatever was parsed before the error; MonitorThread then finds no root element
  // and raises instead of sampling part of a query.
  if (m_query.Error()) m_query.Clear();
  // Started last, because MonitorThread uses the parsed query and also m_lock and m_wakeUp, which
  // are constructed after m_thread.
  m_thread.Start();
}

YWmiMonitor::~YWmiMonitor() {
  // The interval may be anything a remote caller asked for: the pause is
  // cut short rather than waited out.
  m_thread.Stop(false);
  // The stop request comes before the signal, so the woken loop sees it and leaves. In the other
  // order the thread could wake, take one more sample and begin a full pause again.
  m_wakeUp.Signal();
  m_thread.Stop(true);
}

YString YWmiMonitor::GetXmlData() const {
  for (;;) {
    {
      // The inner block frees the mutex before the delay; held through it, the lock would keep the
      // sampler from storing the very text this loop waits for.
      YMutex::YLock hold = m_lock.Lock();
      if (!m_latestSample.empty() || !m_thread.IsThreadActive()) return YString(m_latestSample);
    }
    SvcDelay(kSampleWaitMs);
  }
}

void YWmiMonitor::SetRefreshInterval(uint32_t refreshInterval) {
  // Stored before the signal, so the woken sampler loads the new value when it next pauses.
  m_refreshInterval.store(refreshInterval);
  m_wakeUp.Signal();
}

void YWmiMonitor::MonitorThread(const YThread& thread) {
  const char* function = "TQ::YWmiMonitor::MonitorThread";
  Check(platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED), __LINE__, function);
  YComPtr<platform::IWbemLocator> locator;
  Check(platform::CoCreateInstance(platform::CLSID_WbemLocator, nullptr,
                                   platform::CLSCTX_INPROC_SERVER, platform::IID_IWbemLocator,
                                   reinterpret_cast<void**>(&locator)),
        __LINE__, function);
  YComPtr<platform::IWbemServices> services;
  Check(locator->ConnectServer(u"\\\\.\\root\\cimv2", nullptr, nullptr, nullptr, 0, nullptr,
                               nullptr, &services),
        __LINE__, function);
  Refresher refresher;
  Check(platform::CoCreateInstance(platform::CLSID_WbemRefresher, nullptr,
                                   platform::CLSCTX_INPROC_SERVER, platform::IID_IWbemRefresher,
                                   reinterpret_cast<void**>(&refresher)),
        __LINE__, function);
  YComPtr<platform::IWbemConfigureRefresher> configure;
  Check(refresher->QueryInterface(platform::IID_IWbemConfigureRefresher,
                                  reinterpret_cast<void**>(&configure)),
        __LINE__, function);

  TiXmlElement* root = m_query.FirstChildElement("wmiClassQuery");
  if (!root)
    YRaiseInfo(SUP_EXC, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource, function,
               "No wmiClassQuery node could be located");
  std::vector<std::pair<Enumerator, TiXmlElement*>> classes;
  for (TiXmlElement* query = root->FirstChildElement(); query;
       query = query->NextSiblingElement()) {
    Enumerator enumerator;
    Check(configure->AddEnum(services, Wide(query->Value()).c_str(), 0, nullptr, &enumerator,
                             nullptr),
          __LINE__, function);
    // The element is kept beside its enumerator because its children name the properties to read.
    // It still belongs to m_query, which outlives the thread since the destructor waits for it.
    classes.emplace_back(std::move(enumerator), query);
  }

  while (!thread.IsTerminated()) {
    TiXmlDocument sample;
    sample.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* results = new TiXmlElement("wmiClassQueryResults");
    sample.LinkEndChild(results);
    for (auto& entry : classes) {
      try {
        PopulateClassEntry(results, entry.second, refresher, entry.first);
      } catch (const YError&) {
        // That class is missing from this sample only.
      }
    }
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    sample.Accept(&printer);
    {
      YMutex::YLock hold = m_lock.Lock();
      m_latestSample = printer.CStr();
    }
    // The pause starts after the sample is finished: with an interval of 5000 and 200 ms of
    // sampling, samples begin about 5200 ms apart. The interval is loaded anew in each round.
    m_wakeUp.Wait(m_refreshInterval.load());
  }
}

void YWmiMonitor::PopulateClassEntry(TiXmlElement* results, TiXmlElement* classQuery,
                                     Refresher& refresher, Enumerator& enumerator) {
  // Owned here until the last line links it into results, so a class that fails halfway leaves
  // nothing in the sample and its element is deleted in the handler.
  TiXmlElement* classResult = new TiXmlElement(classQuery->Value());
  std::vector<platform::IWbemObjectAccess*> objects;
  try {
    objects = BuildEnumObjectList(refresher, enumerator);
    for (platform::IWbemObjectAccess* object : objects) {
      TiXmlElement* entry = new TiXmlElement("entry");
      for (TiXmlElement* property = classQuery->FirstChildElement(); property;
           property = property->NextSiblingElement()) {
        try {
          AddProperty(entry, object, property->Value());
        } catch (const YError&) {
          // The entry goes without that property.
        }
      }
      classResult->LinkEndChild(entry);
    }
  } catch (...) {
    // When BuildEnumObjectList itself throws, nothing was assigned and this list is empty;
    // otherwise it holds one reference per object to give back.
    for (platform::IWbemObjectAccess* object : objects) object->Release();
    delete classResult;
    throw;
  }
  for (platform::IWbemObjectAccess* object : objects) object->Release();
  results->LinkEndChild(classResult);
}

std::vector<platform::IWbemObjectAccess*> YWmiMonitor::BuildEnumObjectList(Refresher& refresher,
                                                                           Enumerator& enumerator) {
  const char* function = "TQ::YWmiMonitor::BuildEnumObjectList";
  // Refreshing updates the enumerators of all classes added to this refresher, not just the one
  // passed in.
  Check(refresher->Refresh(0), __LINE__, function);
  std::vector<platform::IWbemObjectAccess*> objects;
  uint32_t returned = 0;
  // The first call offers no room and so asks for the count. With 3 objects it reports too small a
  // buffer and 3; the list gets 3 slots and the second call fills them. The loop repeats if the
  // number has grown in between, and is skipped when there are no objects.
  platform::HRESULT result = enumerator->GetObjects(0, 0, nullptr, &returned);
  while (result == static_cast<platform::HRESULT>(platform::WBEM_E_BUFFER_TOO_SMALL)) {
    objects.assign(returned, nullptr);
    result = enumerator->GetObjects(0, returned, objects.data(), &returned);
  }
  Check(result, __LINE__, function);
  // If fewer objects came than there were slots, the null tail must go, because the caller calls
  // Release on every element.
  objects.resize(returned);
  return objects;
}

void YWmiMonitor::AddProperty(TiXmlElement* entry, platform::IWbemObjectAccess* object,
                              const YString& property) {
  int32_t type = 0, handle = 0;
  Check(object->GetPropertyHandle(Wide(property).c_str(), &type, &handle), __LINE__,
        "TQ::YWmiMonitor::AddProperty");
  // Other types leave the text empty, and empty text writes no attribute, so an empty string is
  // left out as well. A number 0 becomes "0" and is written.
  std::string text;
  if (type == platform::CIM_STRING)
    text = GetPropertyString(object, property);
  else if (type == platform::CIM_UINT32)
    text = std::to_string(GetPropertyDWORD(object, property));
  else if (type == platform::CIM_UINT64)
    text = std::to_string(GetPropertyQWORD(object, property));
  if (!text.empty()) entry->SetAttribute(property.c_str(), text.c_str());
}

YString YWmiMonitor::GetPropertyString(platform::IWbemObjectAccess* object,
                                       const YString& property) {
  const char* function = "TQ::YWmiMonitor::GetPropertyString";
  ObjectLock locked(object);
  const int32_t handle = PropertyHandle(object, property, platform::CIM_STRING,
                                        "Property not String", __LINE__, function);
  char16_t buffer[kStringBuffer / 2] = {};
  int32_t read = 0;
  Check(object->ReadPropertyValue(handle, kStringBuffer, &read, reinterpret_cast<uint8_t*>(buffer)),
        __LINE__, function);
  if (read <= 0) return YString();
  // The count read is in bytes. For "V" with its terminator it is 4, giving 2 available units, and
  // the scan stops at 1, so the terminator stays out of the text.
  const size_t available = static_cast<size_t>(read) / 2;
  size_t units = 0;
  while (units < available && buffer[units]) ++units;
  std::string text;
  winext::ToUtf8(buffer, units, &text);
  return YString(std::move(text));
}

uint32_t YWmiMonitor::GetPropertyDWORD(platform::IWbemObjectAccess* object,
                                       const YString& property) {
  return ReadNumber<uint32_t>(object, property, platform::CIM_UINT32, "Property not DWORD",
                              &platform::IWbemObjectAccess::ReadDWORD,
                              "TQ::YWmiMonitor::GetPropertyDWORD");
}

uint64_t YWmiMonitor::GetPropertyQWORD(platform::IWbemObjectAccess* object,
                                       const YString& property) {
  // The value type, CIM type and read method must agree; ReadNumber checks just the CIM type
  // against the property.
  return ReadNumber<uint64_t>(object, property, platform::CIM_UINT64, "Property not QWORD",
                              &platform::IWbemObjectAccess::ReadQWORD,
                              "TQ::YWmiMonitor::GetPropertyQWORD");
}

}  // namespace TQ
