/*
 * Appends event records to a text file and copies logs to new files. A handle from
 * RegisterEventSource supplies the first column of a ReportEvent line; one from OpenEventLogW
 * holds a host path settled at opening, which BackupEventLogW later reads. Each close function
 * accepts only its own kind of handle. g_logMutex keeps appends and backups apart, while the
 * refusal codes are atomics read outside it.
 */
#include "platform/event_log.h"

#include <utf8.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/win_path.h"

namespace platform {
namespace {

std::atomic<uint32_t> g_registerError{0};
std::atomic<uint32_t> g_reportError{0};
std::atomic<uint32_t> g_openError{0};
std::atomic<uint32_t> g_backupError{0};
std::mutex g_logMutex;

struct EventSource : HandleObject {
  explicit EventSource(const std::string& sourceName)
      : HandleObject(HandleKind::EventSource), name(sourceName) {}
  std::string name;
};

struct NamedLog : HandleObject {
  explicit NamedLog(const std::string& file) : HandleObject(HandleKind::EventSource), path(file) {}
  std::string path;  // host path
};

// Throws utf8::exception on malformed UTF-16 such as a lone surrogate, so callers convert inside a
// try block. Null gives an empty string.
std::string Utf8(const char16_t* text) {
  std::string out;
  if (!text) return out;
  const std::u16string wide(text);
  utf8::utf16to8(wide.begin(), wide.end(), std::back_inserter(out));
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The host file of a named log; ERROR_SUCCESS or a path error.
uint32_t LogFile(const std::string& name, std::string* path) {
  // An entry wins even for Application. Without one, "APPLICATION" still gives "/eventlog", while
  // "System" gives "/eventlog.System", both under the machine root.
  std::string written;
  if (FindChannelFile(name, &written)) return ToHostPath(ExpandEnvironmentStrings(written), path);
  *path = MachineRoot() + (SameName(name, "Application") ? "/eventlog" : "/eventlog." + name);
  return ERROR_SUCCESS;
}

// Replaces characters one for one, so a CR LF pair becomes two blanks and the length stays the
// same.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return line;
}

}  // namespace

bool FindChannelFile(const std::string& name, std::string* path) {
  std::ifstream channels(MachineRoot() + "/channels.ini");
  std::string line;
  while (std::getline(channels, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    // The first '=' splits the line, so a path may contain one but a name can't. Blanks around it
    // count as part of the name or path, and the first matching line wins.
    if (equals == std::string::npos || !SameName(line.substr(0, equals), name)) continue;
    *path = line.substr(equals + 1);
    return true;
  }
  return false;
}

HANDLE RegisterEventSource(const std::string& source) {
  if (uint32_t error = g_registerError.load()) {
    SetLastError(error);
    return nullptr;
  }
  // Cleaned here because a tab in the source name would shift the columns of its records.
  return AddHandle(new EventSource(OneLine(source)));
}

bool ReportEvent(HANDLE source, uint16_t type, uint16_t category, uint32_t eventId,
                 const char16_t* text) {
  EventSource* s = dynamic_cast<EventSource*>(FindHandle(source, HandleKind::EventSource));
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
    // Converted before the log is opened, so malformed text leaves no partial record.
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
  // Flushed while the stream can still be tested; otherwise a write error could surface only in
  // the destructor, unseen.
  out.flush();
  if (!out) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

bool DeregisterEventSource(HANDLE source) {
  if (!dynamic_cast<EventSource*>(FindHandle(source, HandleKind::EventSource))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(source);
}

HANDLE OpenEventLogW(const char16_t* server, const char16_t* name) {
  if (uint32_t error = g_openError.load()) {
    SetLastError(error);
    return nullptr;
  }
  std::string path;
  // Stays in force for a non-null server or a null or empty name, since LogFile is then not
  // called.
  uint32_t error = ERROR_INVALID_PARAMETER;
  try {
    if (server == nullptr && name != nullptr && *name != 0) error = LogFile(Utf8(name), &path);
  } catch (const utf8::exception&) {
    error = ERROR_INVALID_PARAMETER;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return AddHandle(new NamedLog(path));
}

bool BackupEventLogW(HANDLE log, const char16_t* file) {
  NamedLog* named = dynamic_cast<NamedLog*>(FindHandle(log, HandleKind::EventSource));
  if (!named) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (uint32_t error = g_backupError.load()) {
    SetLastError(error);
    return false;
  }
  std::string target;
  uint32_t error = ERROR_INVALID_PARAMETER;
  try {
    if (file != nullptr) error = ToHostPath(Utf8(file), &target);
  } catch (const utf8::exception&) {
    error = ERROR_INVALID_PARAMETER;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_logMutex);
  // Checked first because opening the output stream would truncate an existing file.
  if (std::ifstream(target).good()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  std::ifstream in(named->path, std::ios::binary);
  std::ofstream out(target, std::ios::binary);
  if (!out) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (in) out << in.rdbuf();
  out.flush();
  if (!out) {
    // Closed and removed so that a partial copy doesn't stay behind and make a retry fail with
    // ERROR_ALREADY_EXISTS.
    out.close();
    std::remove(target.c_str());
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

bool CloseEventLog(HANDLE log) {
  if (!dynamic_cast<NamedLog*>(FindHandle(log, HandleKind::EventSource))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(log);
}

// The backup code also affects logs that are already open, since it is read on each backup.
void SetEventLogBackupRefusal(uint32_t openError, uint32_t backupError) {
  g_openError = openError;
  g_backupError = backupError;
}

void SetEventLogRefusal(uint32_t registerError, uint32_t reportError) {
  g_registerError = registerError;
  g_reportError = reportError;
}

}  // namespace platform
