#include "platform/event_log.h"

#include <utf8.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"

namespace platform {
namespace {

std::atomic<uint32_t> g_registerError{0};
std::atomic<uint32_t> g_reportError{0};
std::mutex g_logMutex;

struct EventSource : HandleObject {
  explicit EventSource(const std::string& sourceName)
      : HandleObject(HandleKind::EventSource), name(sourceName) {}
  std::string name;
};

std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return line;
}

}  // namespace

HANDLE RegisterEventSource(const std::string& source) {
  if (uint32_t error = g_registerError.load()) {
    SetLastError(error);
    return nullptr;
  }
  return AddHandle(new EventSource(OneLine(source)));
}

bool ReportEvent(HANDLE source, uint16_t type, uint16_t category, uint32_t eventId,
                 const char16_t* text) {
  EventSource* s = static_cast<EventSource*>(FindHandle(source, HandleKind::EventSource));
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (uint32_t error = g_reportError.load()) {
    SetLastError(error);
    return false;
  }
  std::string utf8;
  if (text) {
    const std::u16string wide(text);
    try {
      utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(utf8));
    } catch (const utf8::exception&) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", eventId);
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::ofstream out(MachineRoot() + "/eventlog", std::ios::app);
  out << s->name << '\t' << type << '\t' << id << '\t' << category << '\t' << OneLine(utf8) << '\n';
  out.flush();
  if (!out) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

bool DeregisterEventSource(HANDLE source) {
  if (!FindHandle(source, HandleKind::EventSource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(source);
}

void SetEventLogRefusal(uint32_t registerError, uint32_t reportError) {
  g_registerError = registerError;
  g_reportError = reportError;
}

}  // namespace platform
