/*
 * Answers channel configuration queries through a handle that carries the channel's log path.
 * Opening looks the name up with FindChannelFile and keeps the path in a ChannelConfig, the
 * property call writes it into the caller's buffer as UTF-16, and EvtClose ends the handle.
 * Failures set the last error and return null or FALSE. EventChannelLibrary lists these functions
 * by name so that they can be bound as a library's exports.
 */
#include "platform/event_channels.h"

#include <cstring>
#include <string>

#include "platform/event_log.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

struct ChannelConfig : HandleObject {
  explicit ChannelConfig(const std::string& file)
      : HandleObject(HandleKind::EventSource), logFile(file) {}
  std::string logFile;  // as "channels.ini" writes it
};

// Event sources and opened logs are registered under the same HandleKind, so the kind alone
// doesn't prove the type. The cast gives null for those, which callers turn into
// ERROR_INVALID_HANDLE.
ChannelConfig* FindChannel(EVT_HANDLE handle) {
  return dynamic_cast<ChannelConfig*>(FindHandle(handle, HandleKind::EventSource));
}

template <typename F>
SystemExport Entry(const char* name, F* function) {
  return SystemExport{name, reinterpret_cast<void*>(function)};
}

}  // namespace

EVT_HANDLE EvtOpenChannelConfig(EVT_HANDLE session, const char16_t* channel, uint32_t flags) {
  std::string name;
  if (session || flags || !channel || !Utf16ToUtf8Text(channel, &name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file;
  if (!FindChannelFile(name, &file)) {
    SetLastError(ERROR_EVT_CHANNEL_NOT_FOUND);
    return nullptr;
  }
  return AddHandle(new ChannelConfig(file));
}

BOOL EvtGetChannelConfigProperty(EVT_HANDLE channel, uint32_t propertyId, uint32_t flags,
                                 uint32_t bufferSize, EVT_VARIANT* buffer, uint32_t* used) {
  ChannelConfig* config = FindChannel(channel);
  if (!config) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (propertyId != EvtChannelLoggingConfigLogFilePath || flags || !used) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string text = Utf8ToUtf16Text(config->logFile);
  // Record and string share one buffer: a path of 9 units needs 16 + 10 * 2 = 36 bytes. *used is
  // set before the size check so that a call with a null buffer learns the size.
  const size_t needed = sizeof(EVT_VARIANT) + (text.size() + 1) * sizeof(char16_t);
  *used = static_cast<uint32_t>(needed);
  if (!buffer || bufferSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  char16_t* string = reinterpret_cast<char16_t*>(buffer + 1);
  std::memcpy(string, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  buffer->StringVal = string;
  buffer->Count = 0;
  buffer->Type = EvtVarTypeString;
  return TRUE;
}

BOOL EvtClose(EVT_HANDLE object) {
  if (!FindChannel(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(object) ? TRUE : FALSE;
}

SystemLibrary EventChannelLibrary() {
  SystemLibrary library;
  library.name = "wevtapi.dll";
  library.exports = {Entry("EvtOpenChannelConfig", &EvtOpenChannelConfig),
                     Entry("EvtGetChannelConfigProperty", &EvtGetChannelConfigProperty),
                     Entry("EvtClose", &EvtClose)};
  return library;
}

}  // namespace platform
