// TQ::YBackupFileWin32StreamIo: the Windows backup stream of an open file
// through BackupRead, BackupWrite and BackupSeek, security included. The
// handle stays the caller's; the backup context ends with the object.
//
// Throws TQ::YError (CRITICAL): the Windows error (kind Win32) of a call
// that failed with a last error; 19 for a short write; 20 for a short skip.
#pragma once

#include <cstdint>

#include "sup++/win/y_backup_file_io.h"

namespace TQ {

class YBackupFileWin32StreamIo : public YBackupFileIo {
 public:
  YBackupFileWin32StreamIo(MODE direction, void* file);
  // Ends the backup context with an aborting call; its result is ignored.
  ~YBackupFileWin32StreamIo() override;

  void Deinitialize() override {}
  uint32_t Read(unsigned char* buffer, uint32_t length) override;
  // Every byte is written or the call throws.
  void Write(const unsigned char* data, uint32_t length) override;
  // The whole count is skipped or the call throws; 0 makes no call.
  void Seek(uint64_t count) override;

 private:
  void* m_context;
  void* m_file;
};

}  // namespace TQ
