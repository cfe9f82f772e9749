// TQ::YWinBackupStreamManager: the Windows backup stream of an open file
// (TQ::YBackupFileWin32StreamIo), one stream object per header. Data the
// caller leaves unread is skipped, never read; the stream only moves
// forward.
//
// Throws TQ::YError (CRITICAL) with status 36 for a name shorter than its
// header announces, a header the restore side cannot hold, a write past
// the current stream's size and a seek at or past its size or backwards;
// 18 when data is left but the back end delivers nothing; the back end's
// errors pass through.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/win/y_backup_file_win32_stream_io.h"
#include "sup++/win/y_stream_manager.h"

namespace TQ {

class YWinBackupStreamManager : public YStreamManager {
 public:
  // No I/O; file stays the caller's.
  YWinBackupStreamManager(void* file, YBackupFileIo::MODE direction);
  ~YWinBackupStreamManager() override;

  // Skips the rest of the current stream, then parses the next header.
  std::shared_ptr<YStreamInfo> GetNextStream() override;
  // Writes the header (without the NUL unit) and makes it current.
  std::shared_ptr<YStreamInfo> AddStream(const YHeapPtr<unsigned char>& header) override;
  // The count the back end delivered, at most the stream's remaining data.
  uint64_t Read(unsigned char* buffer, uint32_t length) override;
  void Write(const unsigned char* data, uint32_t length) override;
  void Seek(uint64_t offset) override;

  uint64_t CurStreamRemainingData() const { return m_size - m_position; }

 private:
  // One header from the back end; a short one ends the sequence.
  void ParseStreamHeader();

  YBackupFileWin32StreamIo m_io;
  uint64_t m_size;
  uint64_t m_position;
};

}  // namespace TQ
