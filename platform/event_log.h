// The Windows event log of the machine: the file "eventlog" in the machine
// root, one line a record:
//   <source>\t<type>\t0x<event id, 8 hex digits>\t<category>\t<text>
// Line breaks and tabs of the text are written as blanks, so that a record
// stays one line. A test can make the log refuse (SetEventLogRefusal).
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

// A handle of an event source (closed by DeregisterEventSource or
// CloseHandle). Null with the thread's last error when refused.
HANDLE RegisterEventSource(const std::string& source);
// Appends one record. False with the thread's last error when refused or
// when the log cannot be written.
// The text is UTF-16 (null: none), kept as UTF-8.
bool ReportEvent(HANDLE source, uint16_t type, uint16_t category, uint32_t eventId,
                 const char16_t* text);
bool DeregisterEventSource(HANDLE source);

// Makes registration and reporting fail with these errors (0: works).
void SetEventLogRefusal(uint32_t registerError, uint32_t reportError);

// Named logs. "channels.ini" in the machine root maps a log's name to its
// file, one "NAME=WINDOWS PATH" a line (environment variables expanded);
// without an entry Application is the file above and any other log is
// "eventlog.NAME" beside it. A log whose file is missing is empty.
// server must be null (the local machine). Null with the thread's last
// error when refused.
HANDLE OpenEventLogW(const char16_t* server, const char16_t* name);
// The file of the log's "channels.ini" entry as written (unexpanded);
// false when the log has none.
bool FindChannelFile(const std::string& name, std::string* path);
// Copies the log's bytes to the Windows path, which must not exist
// (ERROR_ALREADY_EXISTS).
bool BackupEventLogW(HANDLE log, const char16_t* file);
bool CloseEventLog(HANDLE log);
// Makes opening and backing up named logs fail with these errors (0: works).
void SetEventLogBackupRefusal(uint32_t openError, uint32_t backupError);

}  // namespace platform
