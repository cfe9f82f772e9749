/*
 * Reads, writes or skips through the Windows backup stream of a file the caller has opened. The
 * calls share m_context: it starts null, Windows fills it on first use, and each later call goes
 * on from the position it holds. The destructor gives it back, so the file handle must stay open
 * until then.
 */
#include "sup++/win/y_backup_file_win32_stream_io.h"

#include <string>

#include "platform/backup_streams.h"
#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\win\\YBackupFileWin32StreamIo";

// A false result counts as a failure only with a last error.
void CheckCall(BOOL ok, uint32_t line, const char* function) {
  if (ok) return;
  const uint32_t error = platform::GetLastError();
  if (error != 0) YRaise(CRITICAL, error, YERROR_KIND_WIN32, line, kSource, function);
}

}  // namespace

YBackupFileWin32StreamIo::YBackupFileWin32StreamIo(MODE direction, void* file)
    : YBackupFileIo(direction), m_context(nullptr), m_file(file) {}

YBackupFileWin32StreamIo::~YBackupFileWin32StreamIo() {
  // A null context means no call has set one up, so there is nothing to release.
  if (!m_context) return;
  DWORD done = 0;
  if (GetDirection() == READ)
    platform::BackupRead(m_file, nullptr, 0, &done, TRUE, FALSE, &m_context);
  else
    platform::BackupWrite(m_file, nullptr, 0, &done, TRUE, FALSE, &m_context);
  m_context = nullptr;
}

uint32_t YBackupFileWin32StreamIo::Read(unsigned char* buffer, uint32_t length) {
  DWORD done = 0;
  const BOOL ok = platform::BackupRead(m_file, buffer, length, &done, FALSE, TRUE, &m_context);
  CheckCall(ok, __LINE__, "TQ::YBackupFileWin32StreamIo::Read");
  // Zero bytes with no error is the end of the stream.
  return done;
}

void YBackupFileWin32StreamIo::Write(const unsigned char* data, uint32_t length) {
  DWORD done = 0;
  const BOOL ok = platform::BackupWrite(m_file, const_cast<BYTE*>(data), length, &done, FALSE, TRUE,
                                        &m_context);
  CheckCall(ok, __LINE__, "TQ::YBackupFileWin32StreamIo::Write");
  // Catches a short write that CheckCall lets pass, either a successful call or a failure without
  // a last error.
  if (done < length)
    YRaise(CRITICAL, 19, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YBackupFileWin32StreamIo::Write");
}

void YBackupFileWin32StreamIo::Seek(uint64_t count) {
  if (count == 0) return;
  DWORD low = 0;
  DWORD high = 0;
  const BOOL ok =
      platform::BackupSeek(m_file, DWORD(count), DWORD(count >> 32), &low, &high, &m_context);
  CheckCall(ok, __LINE__, "TQ::YBackupFileWin32StreamIo::Seek");
  if ((uint64_t(high) << 32 | low) != count) {
    ClassTrace(CRITICAL, "YBackupFileWin32StreamIo: ",
               "Seek error " + std::to_string(platform::GetLastError()));
    YRaise(CRITICAL, 20, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YBackupFileWin32StreamIo::Seek");
  }
}

}  // namespace TQ
