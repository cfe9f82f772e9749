/*
 * Presents one encrypted entry as a sequence holding a single stream, with m_current marking
 * whether that stream has been handed out. Read and Write go straight to the raw export object and
 * do not consult the marker.
 */
#include "sup++/win/y_win_encrypted_stream_manager.h"

#include "sup++/core/y_error.h"
#include "sup++/win/y_stream_info.h"
#include "sup/trace/trace.h"

namespace TQ {

YWinEncryptedStreamManager::YWinEncryptedStreamManager(const YString& path, bool directory,
                                                       YBackupFileIo::MODE direction)
    : m_io(direction, directory, path) {}

YWinEncryptedStreamManager::~YWinEncryptedStreamManager() {}

std::shared_ptr<YStreamInfo> YWinEncryptedStreamManager::GetNextStream() {
  // A set pointer means the stream was already given out, so resetting it makes this call report
  // the end.
  if (m_current) {
    m_current.reset();
  } else {
    m_current = std::make_shared<YStreamInfo>(*this, 0, YString());
  }
  return m_current;
}

std::shared_ptr<YStreamInfo> YWinEncryptedStreamManager::AddStream(const YHeapPtr<unsigned char>&) {
  // Replaces whatever was current, so a GetNextStream right after this returns the empty pointer.
  m_current = std::make_shared<YStreamInfo>(*this, 0, YString());
  return m_current;
}

uint64_t YWinEncryptedStreamManager::Read(unsigned char* buffer, uint32_t length) {
  return m_io.Read(buffer, length);
}

void YWinEncryptedStreamManager::Write(const unsigned char* data, uint32_t length) {
  m_io.Write(data, length);
}

void YWinEncryptedStreamManager::Seek(uint64_t) {
  YRaise(CRITICAL, 36, YERROR_KIND_STATUS, __LINE__, "sup++\\win\\YWinEncryptedStreamManager",
         "TQ::YWinEncryptedStreamManager::Seek");
}

}  // namespace TQ
