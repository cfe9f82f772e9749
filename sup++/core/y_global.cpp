#include "sup++/core/y_global.h"

#include <string>

#include "sup++/text/y_string_cast_manager.h"
#include "sup++/trace/y_log_base.h"
#include "sup/config/path_map.h"
#include "sup/config/profile_api.h"
#include "sup/core/brand.h"
#include "sup/core/machine_info.h"
#include "sup/core/startup.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"

namespace TQ {

namespace {

const uint32_t kHeapReportEvent = 0x1001D;
const uint32_t kStringCacheInterval = 30000;

// A value of the system configuration; a command-line override wins. The
// profile closed (or not to be had) gives the override alone, else the
// default.
YString GetConfigString(const char* section, const char* key, const char* defaultValue) {
  char value[1024] = "";
  uint64_t profile = 0;
  if (SvcOpenSystemProfile(&profile) != 0) profile = 0;
  SvcGetProfileString(profile, section, key, defaultValue, sizeof(value), value);
  if (profile != 0) SvcCloseSystemProfile(profile);
  return YString(value);
}

// Yes/no as the profile class reads it: y, t, 1 or + at the start is true;
// an empty value takes the default.
bool GetConfigYesNo(const char* section, const char* key, bool defaultValue) {
  YString value = GetConfigString(section, key, defaultValue ? "Yes" : "No");
  if (value.empty()) return defaultValue;
  return std::strchr("yYtT1+", value.c_str()[0]) != nullptr;
}

// The name in the log directory.
YString GetLogPathName(const char* name) {
  char path[4096] = "";
  if (SvcGetPathName(PATHLOG, name, sizeof(path), path) != 0) return YString(name);
  return YString(path);
}

}  // namespace

YGlobalBase::YGlobalBase()
    : YBase("YGlobalBase", true),
      m_global(SvcGetGlobalDataEx()),
      m_liveObjects(0),
      m_creatorThreadId(SvcGetCurrentThreadIdEx()),
      m_totalPhysicalMemory(0),
      m_heapLogger(YString("Heap logger thread")),
      m_stringCacheTimer(kStringCacheInterval, YString("String cache timer"), true) {
  if (SvcGetSystemResources(&m_totalPhysicalMemory, nullptr) != 0) m_totalPhysicalMemory = 0;
}

// The enable flags stay as they are: the shutdown steps behind this object
// report at them what was left alive.
YGlobalBase::~YGlobalBase() { StopBackgroundWork(); }

void YGlobalBase::StopBackgroundWork() {
  // No handler, timer run or report may touch the object while it goes.
  m_subscriber.Release();
  m_stringCacheTimer.Stop();
  m_heapLogger.Stop(true);
}

void YGlobalBase::Initialize() {
  m_subscriber.Allocate(YEvent::GroupHandler([this](uint32_t event, const _tagVariant* arguments) {
                          EventHandler(event, arguments);
                        }),
                        EVENT_GROUP_1);
  m_stringCacheTimer.Start([] {
    if (YStringCastManager* manager = SvcGetStringCastManager()) manager->TrimCache();
  });

  if ((m_global->flags & SVC_INIT_STANDALONE) == 0) {
    if (YLogBase* logger = SvcGetGlobalLogger())
      logger->Open(GetLogPathName(SvcGetOEMDataEx()->traceFileName));
    SvcEnableMessage(CRITICAL);
    SvcSetEnabledMessages(GetConfigString("debug", "debugOutput", "").c_str());
    const bool console = GetConfigYesNo("debug", "consoleOutput", false);
    const bool syslog = GetConfigYesNo("configuration", "syslogOutput", false);
    if (YLogBase* logger = SvcGetGlobalLogger()) {
      logger->SetConsoleOutput(console);
      logger->SetSyslogOutput(syslog);
    }
  }

  // The dump flags stay: the Windows form sets them before this runs.
  SetDumpCCodeNumber(0);
  SetDumpLineNumber(0);
  SetDumpOnce(false);
  SetDumpSourceFilename(YString(""));
  SetDumpFilePath(GetLogPathName("kttrace.dmp"));
}

void YGlobalBase::EventHandler(uint32_t event, const _tagVariant* arguments) {
  if (event != kHeapReportEvent || arguments == nullptr || arguments[0].value.u32 != MEMORY_INFO)
    return;
  // One report at a time: a request while one runs is dropped. Handlers
  // may run concurrently, so the test and the start go together.
  YMutex::YLock lock = m_mutex.Lock();
  if (m_heapLogger.IsThreadActive()) return;
  m_heapLogger.Start([this] { DumpMemoryUsage(); });
  // Nobody collects the run: the pool takes its record back when it ends.
  m_heapLogger.Detach();
}

uint64_t YGlobalBase::GetFreePhysicalMemory() const {
  uint64_t available = 0;
  if (SvcGetSystemResources(nullptr, &available) != 0) return 0;
  return available;
}

YString YGlobalBase::GetEnabledMessages() const {
  std::string names;
  for (uint32_t level = 0; level < 400; ++level) {
    if (!m_global->traceEnabled[level]) continue;
    if (!names.empty()) names += ',';
    names += SvcMapTraceMask(level);
  }
  return YString(names.c_str());
}

void YGlobalBase::SetEnabledMessages(const YString& list) { SvcSetEnabledMessages(list.c_str()); }

void YGlobalBase::SetDumpFlags(uint32_t flags) { SvcSetDumpFlags(flags); }
void YGlobalBase::SetDumpCCodeNumber(uint32_t code) { SvcSetDumpCCodeNumber(code); }
void YGlobalBase::SetDumpLineNumber(uint32_t line) { SvcSetDumpLineNumber(line); }
void YGlobalBase::SetDumpOnce(bool once) { SvcSetDumpOnce(once ? 1 : 0); }
void YGlobalBase::SetDumpSourceFilename(const YString& name) {
  SvcSetDumpSourceFilename(name.c_str());
}
void YGlobalBase::SetDumpFilePath(const YString& path) { SvcSetDumpFilePath(path.c_str()); }
uint32_t YGlobalBase::GetDumpFlags() const { return SvcGetDumpFlags(); }
uint32_t YGlobalBase::GetDumpCCodeNumber() const { return SvcGetDumpCCodeNumber(); }
uint32_t YGlobalBase::GetDumpLineNumber() const { return SvcGetDumpLineNumber(); }
bool YGlobalBase::GetDumpOnce() const { return SvcGetDumpOnce() != 0; }
YString YGlobalBase::GetSourceFilename() const { return YString(SvcGetDumpSourceFilename()); }
YString YGlobalBase::GetDumpFilePath() const { return YString(SvcGetDumpFilePath()); }

}  // namespace TQ
