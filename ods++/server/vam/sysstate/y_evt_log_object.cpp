/*
 * Collects the log files of the registered event logs for a backup. BackupInitialize walks the
 * subkeys of the EventLog registry key, asks GetEventHivePath for the file behind each, and adds
 * what it gets before the base step runs. Each lookup loads wevtapi.dll afresh through
 * EventChannelApi and holds the channel configuration in a ChannelHandle, so lookups share no
 * state. A failed call raises a TQ::YError that GetEventHivePath itself catches and traces, which
 * leaves the path empty, so one unreadable log does not stop the others.
 */
#include "ods++/server/vam/sysstate/y_evt_log_object.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/sysstate/blank_trim.h"
#include "platform/event_channels.h"
#include "platform/host_error.h"
#include "platform/module_library.h"
#include "platform/registry.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_registry.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "vam\\YEvtLogObject";
const char kFunction[] = "YEvtLogObject::GetEventHivePath";
const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
// Win32 code for a missing module; Bind raises it for a missing function as well, so the two cases
// carry the same error.
const uint32_t kModuleNotFound = 126;

[[noreturn]] void RaiseLastError(uint32_t level, uint32_t error, uint32_t line) {
  TQ::YRaise(level, error, TQ::YERROR_KIND_WIN32, line, kSource, kFunction, VamDriver());
}

// The channel functions of wevtapi.dll, bound for one lookup.
class EventChannelApi {
 public:
  EventChannelApi() : m_library(platform::LoadLibrary("wevtapi.dll")) {
    if (!m_library) RaiseLastError(CRITICAL, kModuleNotFound, __LINE__);
    open = Bind<platform::EvtOpenChannelConfigFn>("EvtOpenChannelConfig");
    property = Bind<platform::EvtGetChannelConfigPropertyFn>("EvtGetChannelConfigProperty");
    close = Bind<platform::EvtCloseFn>("EvtClose");
  }
  EventChannelApi(const EventChannelApi&) = delete;
  EventChannelApi& operator=(const EventChannelApi&) = delete;
  ~EventChannelApi() { platform::FreeLibrary(m_library); }

  platform::EvtOpenChannelConfigFn open;
  platform::EvtGetChannelConfigPropertyFn property;
  platform::EvtCloseFn close;

 private:
  template <typename F>
  F Bind(const char* name) {
    F function = reinterpret_cast<F>(platform::GetProcAddress(m_library, name));
    if (!function) {
      // The destructor does not run when the constructor throws, so the library has to be freed
      // here before the error is raised.
      platform::FreeLibrary(m_library);
      RaiseLastError(CRITICAL, kModuleNotFound, __LINE__);
    }
    return function;
  }

  HANDLE m_library;
};

// Closes the channel configuration however the lookup ends.
class ChannelHandle {
 public:
  explicit ChannelHandle(const EventChannelApi& api) : m_api(api) {}
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;
  ~ChannelHandle() {
    // A failed open leaves the handle null, and there is then nothing to close.
    if (handle) m_api.close(handle);
  }
  platform::EVT_HANDLE handle = nullptr;

 private:
  const EventChannelApi& m_api;
};

}  // namespace

YEvtLogObject::YEvtLogObject(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YObject(parent, info) {}

YEvtLogObject::~YEvtLogObject() {}

void YEvtLogObject::BackupInitialize(const Context& context) {
  TQ::YRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, kEventLogKey, 0, platform::KEY_ALL_ACCESS);
  while (key.EnumKey()) {
    TQ::YString path;
    GetEventHivePath(key.GetCurrentSubkeyName(), path);
    // A path of blanks alone becomes empty here and is skipped just like a failed lookup.
    path = TrimBlanks(path);
    if (!path.empty()) AddFileToBackup(context, path);
  }
  YObjectBase::BackupInitialize(context);
}

void YEvtLogObject::GetEventHivePath(const TQ::YString& channel, TQ::YString& path) {
  path.Clear();
  TQ::YHeapPtr<platform::EVT_VARIANT> buffer("Event hive path buffer");
  Trace(VAM_EVL, "Opening event channel config key " + channel);
  try {
    // A missing library or function throws past the inner handler to the outer one, while errors
    // of a single channel end in the inner one.
    EventChannelApi api;
    // Declared after api so that it is destroyed first: the close function must be called while
    // wevtapi.dll is still loaded.
    ChannelHandle config(api);
    try {
      config.handle = api.open(nullptr, static_cast<const char16_t*>(channel), 0);
      if (!config.handle) {
        const uint32_t error = platform::GetLastError();
        if (error) RaiseLastError(VAM_EVL, error, __LINE__);
      }
      uint32_t used = 0;
      // Called without a buffer to learn the size: the expected result is a failure with
      // ERROR_INSUFFICIENT_BUFFER that puts the bytes needed into used. Any other error ends the
      // lookup.
      if (!api.property(config.handle, platform::EvtChannelLoggingConfigLogFilePath, 0, 0, nullptr,
                        &used)) {
        const uint32_t error = platform::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) RaiseLastError(CRITICAL, error, __LINE__);
        buffer.Resize(used, true);
      }
      if (!api.property(config.handle, platform::EvtChannelLoggingConfigLogFilePath, 0,
                        buffer.Size(), static_cast<platform::EVT_VARIANT*>(buffer.GetVoidPtr()),
                        &used))
        RaiseLastError(CRITICAL, platform::GetLastError(), __LINE__);
      const auto& value = *static_cast<const platform::EVT_VARIANT*>(buffer.GetVoidPtr());
      // The string lies in the buffer filled above, so the path has to be built before the buffer
      // is released. A value of another type, or a null string, leaves the path empty.
      if (value.Type == platform::EvtVarTypeString && value.StringVal)
        path = TQ::YWinUtil::ExpandEnvironmentMacros(TQ::YString(value.StringVal));
      buffer.Release();
    } catch (const TQ::YError& error) {
      Trace(VAM_EVL,
            "General failure processing event log hive " + channel + " " + error.GetSummary());
    }
    if (!path.empty()) Trace(VAM_EVL, "Found event hive path: " + path);
  } catch (const TQ::YError& error) {
    // wevtapi.dll itself is missing: no channel can be read.
    Trace(VAM_EVL,
          "General failure processing event log hive " + channel + " " + error.GetSummary());
  }
}
