// TQ::YBackupFileEncryptIo: the raw export (backup) or import (restore) of
// an encrypted file or directory. Windows drives the transfer through
// callbacks, so it runs on a worker thread of its own, "Encrypted backup
// file i/o thread", and the chunks pass to the caller's Read or from its
// Write through a queue of 15 buffers: at most 15 chunks are in flight.
//
// Throws TQ::YError: the construction, the open's Windows error (kind
// Win32) after 5 failed attempts 5000 ms apart; Read and Write, the error
// that ended the worker (the raw call's Windows error, or what a callback
// met); Seek, 36 always.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_work_thread.h"
#include "sup++/win/y_backup_file_io.h"

namespace TQ {

class YBackupFileEncryptIo : public YBackupFileIo, public YWorkThread {
 public:
  typedef std::shared_ptr<YHeapPtr<unsigned char>> Buffer;

  // Open(); its failure propagates.
  YBackupFileEncryptIo(MODE direction, bool directory, const YString& path);
  // Close(), its errors swallowed.
  ~YBackupFileEncryptIo() override;

  // For a file in the write direction the old entry is deleted first.
  void Open();
  // Ends the transfer: a restore hands Windows what is queued first; a
  // backup drops what is left.
  void Close();
  // Close(), then the worker's error unless it is 0 or 66 (aborted).
  void Deinitialize() override;
  // Fewer than length at the end of the raw data (or of an aborted
  // transfer, whose error the next call reports).
  uint32_t Read(unsigned char* buffer, uint32_t length) override;
  void Write(const unsigned char* data, uint32_t length) override;
  void Seek(uint64_t count) override;

 protected:
  void Run() override;

 private:
  static uint32_t ExportCallback(uint8_t* data, void* context, uint32_t length);
  static uint32_t ImportCallback(uint8_t* data, void* context, uint32_t* length);
  void ReadCallback(const uint8_t* data, uint32_t length);
  uint32_t WriteCallback(uint8_t* data, uint32_t* length);

  // Starts the worker unless it runs, the data is complete or it failed.
  void StartIfIdle();
  void StoreError(const YError& error);
  bool HasStoredError() const;
  void ThrowStoredError() const;

  mutable YMutex m_errorMutex;
  YError m_storedError;
  YString m_path;
  void* m_context;
  YQueue<Buffer> m_queue;
  bool m_directory;
};

}  // namespace TQ
