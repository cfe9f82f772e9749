/*
 * Reads or writes a sequence of backup streams, each a header followed by its data, over one
 * YBackupFileIo. When reading, GetNextStream moves to the next header and Read then hands out that
 * stream's data; when writing, AddStream sends the header and Write the data. m_size and
 * m_position describe the current stream alone and are set anew with each header, so data calls
 * must follow one. Movement is forward only.
 */
#include "sup++/win/y_win_backup_stream_manager.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/little_endian.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_typed_heap_ptr.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_stream_info.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\win\\YWinBackupStreamManager";
const char kPrefix[] = "YWinBackupStreamManager: ";
const uint32_t kHeaderSize = 20;  // id, attributes, size, name size
// Names below this many UTF-16 units are read without a heap buffer.
const uint32_t kFixedNameUnits = 256;

// The restore side's view of a caller's header: the fixed part and room
// for one name unit.
struct StreamIdRecord {
  uint32_t id;
  uint32_t attributes;
  uint64_t size;
  uint32_t nameSize;
  char16_t name[1];
};
// The 24 bytes include 2 of padding after the single name unit, so lengths are worked out from
// kHeaderSize, not from sizeof.
static_assert(sizeof(StreamIdRecord) == 24, "stream id record");
static_assert(offsetof(StreamIdRecord, size) == 8, "size field");
static_assert(offsetof(StreamIdRecord, name) == 20, "name field");

void Trace(uint32_t level, const std::string& text) { ClassTrace(level, kPrefix, text); }

[[noreturn]] void Raise(uint32_t code, uint32_t line, const char* function,
                        const char* info = nullptr) {
  if (info) YRaiseInfo(CRITICAL, code, YERROR_KIND_STATUS, line, kSource, function, info);
  YRaise(CRITICAL, code, YERROR_KIND_STATUS, line, kSource, function);
}

}  // namespace

YWinBackupStreamManager::YWinBackupStreamManager(void* file, YBackupFileIo::MODE direction)
    : m_io(direction, file), m_size(0), m_position(0) {}

YWinBackupStreamManager::~YWinBackupStreamManager() {}

std::shared_ptr<YStreamInfo> YWinBackupStreamManager::GetNextStream() {
  if (m_current) {
    const uint64_t remaining = CurStreamRemainingData();
    Trace(BKP_FILE_STRM, "Getting next stream.  Seeking " + std::to_string(remaining) + " bytes");
    // The unread rest must be skipped, or the next header would be read out of this stream's data.
    m_io.Seek(remaining);
  }
  ParseStreamHeader();
  return m_current;
}

void YWinBackupStreamManager::ParseStreamHeader() {
  uint8_t header[kHeaderSize];
  const uint32_t got = m_io.Read(header, kHeaderSize);
  // A short read is taken as the end of the sequence, not as an error: the current stream is
  // dropped and GetNextStream returns null.
  if (got < kHeaderSize) {
    Trace(BKP_FILE_STRM,
          "Read less than WIN32_HEADER_SIZE " + std::to_string(got) + " for header on file ");
    m_current.reset();
    return;
  }
  // Fields are taken by byte offset, little-endian: id at 0, size at 8, name size at 16. The
  // attributes at 4 are not used.
  const uint32_t id = platform::Get32(header);
  m_size = platform::Get64(header + 8);
  const uint32_t nameSize = platform::Get32(header + 16);
  YString name;
  if (nameSize != 0) {
    // nameSize counts bytes, and one unit is added for the NUL. 510 bytes make 256 units and still
    // fit the fixed buffer; 512 make 257 and go to the heap.
    const uint32_t units = nameSize / 2 + 1;
    char16_t fixed[kFixedNameUnits];
    YHeapPtr<char16_t> heap("Sup++: Stream name");
    const bool onHeap = units > kFixedNameUnits;
    if (onHeap) {
      // Grow refuses a size past 32 bits.
      heap.Grow(nameSize);
      // Room for the NUL is added in a step of its own, as nameSize + 2 could wrap in 32 bits
      // before Grow saw it.
      heap.Grow(2);
    }
    char16_t* buffer = onHeap ? static_cast<char16_t*>(heap) : fixed;
    const uint32_t read = m_io.Read(reinterpret_cast<unsigned char*>(buffer), nameSize);
    if (read < nameSize) {
      if (!onHeap)
        Raise(36, __LINE__, "TQ::YWinBackupStreamManager::ParseStreamHeader",
              "Failed to read entire stream name");
      const std::string info =
          "Failed to read entire stream name, expected: " + std::to_string(nameSize) +
          " but read: " + std::to_string(read);
      Raise(36, __LINE__, "TQ::YWinBackupStreamManager::ParseStreamHeader", info.c_str());
    }
    buffer[nameSize / 2] = 0;
    name = YString(buffer);
  }
  m_position = 0;
  m_current = std::make_shared<YStreamInfo>(*this, id, name);
}

std::shared_ptr<YStreamInfo> YWinBackupStreamManager::AddStream(
    const YHeapPtr<unsigned char>& header) {
  const char* function = "TQ::YWinBackupStreamManager::AddStream";
  if (header.Size() < kHeaderSize) Raise(36, __LINE__, function, "No header provided");
  const StreamIdRecord* record = header.Cast<StreamIdRecord>();
  // The header comes from the server: its name and NUL unit must lie in
  // the buffer before anything is read up to that NUL or written.
  const uint32_t nameSize = record->nameSize;
  // Summed in 64 bits: a name size of 0xFFFFFFFE would wrap to 20 in 32 bits and pass. A 14-byte
  // name needs a buffer of 36 bytes.
  if (nameSize % 2 != 0 || uint64_t(kHeaderSize) + nameSize + 2 > header.Size())
    Raise(36, __LINE__, function, "Stream name does not fit the header");
  const char16_t* name = record->name;
  std::u16string text(name, nameSize / 2);
  // Cuts the name at its first NUL, which may come before the counted length.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  m_size = record->size;
  m_position = 0;
  m_current = std::make_shared<YStreamInfo>(*this, record->id, YString(text.c_str()));
  // Sends the header and the counted name; the NUL behind it is required in the buffer but not
  // written.
  m_io.Write(static_cast<const unsigned char*>(header.GetVoidPtr()), kHeaderSize + nameSize);
  return m_current;
}

uint64_t YWinBackupStreamManager::Read(unsigned char* buffer, uint32_t length) {
  const uint64_t remaining = CurStreamRemainingData();
  // Clamped to the current stream, so a read cannot run into the next header. At the end of the
  // data n is 0, and so is the result.
  const uint32_t n = remaining < length ? uint32_t(remaining) : length;
  if (n == 0) return 0;
  Trace(BKP_FILE_STRM, "Reading " + std::to_string(length) + " bytes");
  const uint32_t got = m_io.Read(buffer, n);
  // Nothing while data is left: a reader looping until 0 would never end.
  if (got == 0)
    Raise(18, __LINE__, "TQ::YWinBackupStreamManager::Read", "Stream ended before its size");
  // Counts what arrived, which may be less than was asked for.
  m_position += got;
  return got;
}

void YWinBackupStreamManager::Write(const unsigned char* data, uint32_t length) {
  Trace(BKP_FILE_STRM, "Writing " + std::to_string(length) + " bytes");
  // BackupWrite would take the excess as the next header.
  if (length > CurStreamRemainingData())
    Raise(36, __LINE__, "TQ::YWinBackupStreamManager::Write", "Write exceeds stream size");
  m_io.Write(data, length);
  // Moved on only after the write has returned, so a write that throws leaves the position as it
  // was.
  m_position += length;
}

void YWinBackupStreamManager::Seek(uint64_t offset) {
  const char* function = "TQ::YWinBackupStreamManager::Seek";
  // The offset is absolute within the stream and must lie before its end; an offset equal to the
  // size is refused too.
  if (offset >= m_size) Raise(36, __LINE__, function, "Seek offset exceeds stream size");
  Trace(BKP_FILE_STRM, "Seeking to " + std::to_string(offset) + ". Seeking " +
                           std::to_string(int64_t(offset - m_position)) + " bytes.");
  // Offset 0 returns without moving whatever the position, so it does not rewind.
  if (offset == 0 || offset == m_position) return;
  if (offset < m_position) {
    Trace(CRITICAL, "Attempted to seek backwards in stream " + std::to_string(offset) +
                        " is less than " + std::to_string(m_position));
    Raise(36, __LINE__, function);
  }
  // The file layer takes a distance, not an offset: from position 100 to offset 150 it moves 50
  // bytes.
  m_io.Seek(offset - m_position);
  m_position = offset;
}

}  // namespace TQ
