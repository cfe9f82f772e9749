// Samples WMI classes on a thread of its own ("System monitor") and keeps
// the latest sample as XML text. The query names the classes and their
// properties:
//
//   <wmiClassQuery><Win32_BIOS><Version/></Win32_BIOS></wmiClassQuery>
//
// and each sample holds one element per class with one "entry" per object,
// carrying the string, 32-bit and 64-bit properties that have a value:
//
//   <wmiClassQueryResults><Win32_BIOS><entry Version="V" /></Win32_BIOS>...
//
// A class or property that fails is left out of that sample; a set-up that
// fails (COM, the connection, an unknown class, no "wmiClassQuery") ends
// the thread without samples. GetXmlData and SetRefreshInterval may be
// called from any thread.
#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/wmi.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_signal_event.h"
#include "sup++/thread/y_thread.h"
#include "sup++/win/y_com_ptr.h"

namespace TQ {

class YWmiMonitor : public YBase {
 public:
  // Parses the query (a text that does not parse leaves it empty) and
  // starts the thread, which samples every refreshInterval milliseconds.
  YWmiMonitor(const YString& query, uint32_t refreshInterval);
  // Stops the thread, cutting its pause short, and waits for it.
  ~YWmiMonitor() override;
  YWmiMonitor(const YWmiMonitor&) = delete;
  YWmiMonitor& operator=(const YWmiMonitor&) = delete;

  // The latest sample; waits, in 1000 ms pauses, while there is none and
  // the thread runs. Empty when the thread ended without one.
  YString GetXmlData() const;
  uint32_t GetRefreshInterval() const { return m_refreshInterval.load(); }
  // Takes the next sample at once, then pauses for the new interval.
  void SetRefreshInterval(uint32_t refreshInterval);

 protected:
  typedef YComPtr<platform::IWbemRefresher> Refresher;
  typedef YComPtr<platform::IWbemHiPerfEnum> Enumerator;

  void MonitorThread(const YThread& thread);
  // The class's element with one entry per object; throws when the
  // refresh or the objects fail.
  void PopulateClassEntry(TiXmlElement* results, TiXmlElement* classQuery, Refresher& refresher,
                          Enumerator& enumerator);
  // Refreshes and fetches the objects (references the caller releases).
  std::vector<platform::IWbemObjectAccess*> BuildEnumObjectList(Refresher& refresher,
                                                                Enumerator& enumerator);
  void AddProperty(TiXmlElement* entry, platform::IWbemObjectAccess* object,
                   const YString& property);
  YString GetPropertyString(platform::IWbemObjectAccess* object, const YString& property);
  uint32_t GetPropertyDWORD(platform::IWbemObjectAccess* object, const YString& property);
  uint64_t GetPropertyQWORD(platform::IWbemObjectAccess* object, const YString& property);

 private:
  YThread m_thread;
  YString m_latestSample;
  std::atomic<uint32_t> m_refreshInterval;  // written by any thread, read by the sampler
  YSignalEvent m_wakeUp;
  TiXmlDocument m_query;
  mutable YMutex m_lock;
};

}  // namespace TQ
