// TQ::YWinEncryptedStreamManager: an encrypted file or directory as one
// stream (id 0, no name) whose data is the raw export of the entry
// (TQ::YBackupFileEncryptIo). Constructing it opens the raw context and
// throws what that open throws; Seek always throws 36.
#pragma once

#include <cstdint>
#include <memory>

#include "sup++/text/y_string.h"
#include "sup++/win/y_backup_file_encrypt_io.h"
#include "sup++/win/y_stream_manager.h"

namespace TQ {

class YWinEncryptedStreamManager : public YStreamManager {
 public:
  YWinEncryptedStreamManager(const YString& path, bool directory, YBackupFileIo::MODE direction);
  ~YWinEncryptedStreamManager() override;

  // The one stream, then an empty pointer, alternately.
  std::shared_ptr<YStreamInfo> GetNextStream() override;
  // The header's content is not looked at; nothing is written.
  std::shared_ptr<YStreamInfo> AddStream(const YHeapPtr<unsigned char>& header) override;
  uint64_t Read(unsigned char* buffer, uint32_t length) override;
  void Write(const unsigned char* data, uint32_t length) override;
  void Seek(uint64_t offset) override;
  // Ends the transfer; its stored error (but an abort) is thrown.
  void Deinitialize() { m_io.Deinitialize(); }

 private:
  YBackupFileEncryptIo m_io;
};

}  // namespace TQ
