// The restore stream's further streams of a file: each data-begin becomes a
// Windows backup-stream header (or opens the raw encrypted stream), each
// data piece is written into the stream it continues.
#include <cstring>
#include <string>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/file/win/i_file_restore.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_variant.h"
#include "sup++/file/path_confinement.h"
#include "sup++/thread/y_event.h"
#include "sup++/util/number_string.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

// Rebuilds a file's contents from its begin and data pieces. A begin adds a stream to the open
// backup file and sets the written count to zero; the data that follow go to that stream, while
// metadata bytes are gathered in the context's header and some data go to a plain file at their
// offset. The current stream and its count link the two steps, so a begin must come before its
// data. The count also decides how much of a repeated piece is still to be written.
const char kSource[] = "ods++/server/vam/file/win/i_file_restore_streams.cpp";
constexpr uint32_t kNoFileOpen = 5141;
constexpr uint32_t kUnnamedAlternateData = 12020;
constexpr uint32_t kAlternateData = 4;
constexpr uint32_t kWin32HeaderSize = 20;  // id, attributes, size, name size
constexpr uint32_t kWin32HeaderLeast = 24;

// The stream header of the Windows backup API, little-endian.
#pragma pack(push, 1)
struct Win32StreamHeader {
  uint32_t id;
  uint32_t attributes;
  uint64_t size;
  uint32_t nameSize;
};
#pragma pack(pop)
// The fields lie at offsets 0, 4, 8 and 16. Without the packing the 8-byte size would round the
// struct up to 24 bytes, and the copy of the header would run into the place of the name.
static_assert(sizeof(Win32StreamHeader) == kWin32HeaderSize, "Win32 stream header is 20 bytes");

// Callers pass their own line number, so the error points to the check that failed and not to this
// helper.
[[noreturn]] void Raise(uint32_t status, uint32_t line, const char* function,
                        const std::string& info) {
  TQ::YRaiseInfo(CRITICAL, status, TQ::YERROR_KIND_STATUS, line, kSource, function, info.c_str(),
                 VamDriver());
}

// Valid only for a data piece whose lengths were checked, which the piece loop does before it
// calls the operations.
const unsigned char* DataOf(const _tagVAM_PIECE_HDR* piece) {
  return reinterpret_cast<const unsigned char*>(piece) + VAM_PIECE_DATA_DATA_SIZE;
}

}  // namespace

void IFileRestore::RestoreFileDataBegin(Context& context, const _tagVAM_PIECE_HDR* piece) {
  const auto* begin = reinterpret_cast<const _tagVAM_PIECE_DATA_BEGIN_HDR*>(piece);
  const uint32_t dataType = piece->dataType;
  if (dataType == VAM_DATA_TYPE_WINDOWS_WIN32_STREAM) {
    const char* function = "IFileRestore::RestoreFileDataBegin";
    // The end of the metadata opens the file, so it must have been processed before the first
    // Windows stream begins.
    if (!context->m_backupFile.IsOpen())
      Raise(kNoFileOpen, __LINE__, function, "Backup stream begins with no file open");
    const uint32_t streamType = piece->streamType;
    // The size field of a Windows backup stream is a signed 64-bit number. The shift gives 1 for
    // 0x8000000000000000 and above, which would read as negative, and 0 for anything below.
    if (begin->streamLength >> 63)
      Raise(36, __LINE__, function,
            "Stream of " + std::to_string(begin->streamLength) + " bytes is too long");
    StreamTrace(VAM_STRMD, context,
                "Writing stream header of size " + TQ::YUtil::NumberToString(begin->streamLength) +
                    " type " + TQ::YUtil::NumberToString(streamType));
    std::u16string name;
    const uint32_t nameLength = begin->nameLength;
    if (nameLength == 0) {
      if (streamType == kAlternateData)
        Raise(kUnnamedAlternateData, __LINE__, function, "Alternate data stream without a name");
    } else {
      // The name lies within the piece (checked); its NUL may be missing.
      const char* text = reinterpret_cast<const char*>(begin) + VAM_PIECE_DATA_BEGIN_SIZE;
      const TQ::YString utf8(std::string(text, strnlen(text, nameLength)));
      StreamTrace(VAM_STRMD, context, "Writing stream header of name " + utf8);
      if (!utf8.empty() && !TQ::YPathConfinement::IsPlainName(utf8))
        Raise(36, __LINE__, function, "Stream name " + utf8 + " is no single name");
      // UTF-8 never needs more UTF-16 units than it has bytes: up to three bytes make one unit and
      // four make two. One more unit holds the NUL.
      std::vector<char16_t> units(utf8.size() + 1);
      if (!Utf8ToUtf16(units.data(), utf8.c_str(), uint32_t(units.size())))
        Raise(36, __LINE__, function, "Stream name is no UTF-8 text");
      name.assign(units.data());
    }
    // A fresh header each time: the attributes word is 0 and a NUL unit
    // follows the name, as the stream writer reads it.
    const uint32_t nameSize = uint32_t(name.size() * sizeof(char16_t));
    TQ::YHeapPtr<unsigned char>& buffer = context->m_streamHeader;
    // The size is in bytes. A name of two units takes 20 + 4 + 4 = 28 bytes, the last four staying
    // zero, and a stream without a name takes 24.
    buffer.Resize(kWin32HeaderLeast + nameSize, false);
    buffer.Clear();
    Win32StreamHeader header{streamType, 0, begin->streamLength, nameSize};
    buffer.Copy(0, &header, sizeof header);
    if (nameSize) buffer.Copy(kWin32HeaderSize, name.data(), nameSize);
    context->m_currentStream = context->m_backupFile.AddStream(buffer);
    // Counts only the stream's data and not the header just handed over, so that it can be
    // compared with the offsets of the pieces.
    context->m_streamWritten = 0;
  } else if (dataType == VAM_DATA_TYPE_WINDOWS_ENCRYPTED) {
    // No Windows stream header is built for encrypted data. The count still starts at 0, since
    // duplicates are measured against it here too.
    context->m_currentStream = context->m_backupFile.AddStream(context->m_streamHeader);
    context->m_streamWritten = 0;
  }
}

void IFileRestore::ReportRestoreData(Context& context, const _tagVAM_PIECE_HDR* piece) {
  const uint32_t cData = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece)->cData;
  if (IsWinpe()) TQ::YEvent::Raise(EVENT_RESTORE_DATA, TQ::YVariant(cData));
  context->GetObjectContext()->m_piecesManager->ReportDataThroughput(cData);
}

void IFileRestore::RestoreFileData(Context& context, const _tagVAM_PIECE_HDR* piece) {
  // Reported before anything is decided about the piece, so metadata, duplicates and data that are
  // dropped later also count as throughput.
  ReportRestoreData(context, piece);
  const uint32_t cData = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece)->cData;
  const bool duplicate = (piece->flags & VAM_PIECE_FLAG_DUPLICATE) != 0;
  switch (piece->dataType) {
    case VAM_DATA_TYPE_FILE:
      // Added in 64 bits because a 32-bit sum could wrap past the limit: 0x10 + 0xFFFFFFF8 would
      // come out as 8.
      if (uint64_t{context->m_fileMetadataHeader.Size()} + cData > YVamHeader::kMaxSize)
        Raise(
            36, __LINE__, "IFileRestore::RestoreFileData",
            "File metadata header longer than " + std::to_string(YVamHeader::kMaxSize) + " bytes");
      context->m_fileMetadataHeader.Add(DataOf(piece), cData);
      return;
    case VAM_DATA_TYPE_WINDOWS_WIN32_STREAM:
    case VAM_DATA_TYPE_WINDOWS_ENCRYPTED:
      if (duplicate) {
        StreamTrace(VAM_STRMD, context,
                    " Duplicate flag is set, caching data until Data Offset piece");
        StreamTrace(
            VAM_STRMD, context,
            " The amount of size set in pHeader->cData is " + TQ::YUtil::NumberToString(cData));
        // A copy is needed, as the piece's buffer goes back to the queue once the loop is done
        // with it.
        context->m_pieceDataCache.CopyAndResize(DataOf(piece), cData);
      }
      // Data without an open file are dropped here without an error, after a duplicate has been
      // cached.
      if (!context->m_backupFile.IsOpen()) return;
      if (!duplicate)
        StreamTrace(VAM_STRMD, context,
                    "Writing data chunk of size " + TQ::YUtil::NumberToString(cData));
      WriteStreamData(context, piece);
      return;
    case VAM_DATA_TYPE_LINUX:
      if (duplicate) {
        StreamTrace(VAM_STRMD, context,
                    " Duplicate flag is set, caching data until Data Offset piece");
        context->m_pieceDataCache.CopyAndResize(DataOf(piece), cData);
      }
      // Only stream type 0 is written; data of other types have been counted and perhaps cached by
      // now.
      if (piece->streamType != 0) return;
      if (context->m_backupFile.IsOpen()) {
        WriteStreamData(context, piece);
      } else if (cData) {
        // Data at their own offset: a duplicate lands where it belongs.
        const uint64_t offset = piece->offset;
        context->m_plainFile.Write(offset, cData, DataOf(piece));
      }
      return;
    default:
      return;
  }
}

void IFileRestore::WriteStreamData(Context& context, const _tagVAM_PIECE_HDR* piece) {
  const char* function = "IFileRestore::RestoreFileData";
  const uint32_t cData = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece)->cData;
  // Opening a file resets the current stream, so data that arrive before the next begin end here
  // and not in the stream of an earlier file.
  if (!context->m_currentStream)
    Raise(36, __LINE__, function, "Data before the begin of their stream");
  uint32_t skip = 0;
  if (piece->flags & VAM_PIECE_FLAG_DUPLICATE) {
    // Duplicate data are written where they continue the stream and passed
    // over where the stream already holds them; a gap would lose data.
    const uint64_t offset = piece->offset;
    const uint64_t written = context->m_streamWritten;
    // With 100 bytes written, a duplicate at 120 raises, 60 bytes at 40 are passed over, and 50
    // bytes at 80 skip 20 and write 30, which brings the count to 130.
    if (offset > written)
      Raise(36, __LINE__, function,
            "Duplicate data at offset " + std::to_string(offset) + " past the " +
                std::to_string(written) + " bytes written");
    if (offset + cData <= written) return;
    // The cast loses nothing: the offset is not past the count and the piece reaches beyond it, so
    // the difference is smaller than cData.
    skip = uint32_t(written - offset);
  }
  // Holds for an empty piece, which needs no write.
  if (cData == skip) return;
  context->m_currentStream->Write(DataOf(piece) + skip, cData - skip);
  // Raised only after the write, so a write that throws leaves the count as it was.
  context->m_streamWritten += cData - skip;
}
