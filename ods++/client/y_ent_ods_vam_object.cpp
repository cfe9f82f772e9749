/*
 * Gives typed access to the current piece of a VAM transfer and to the last statistics received. A
 * derived class sets m_currentPiece and then calls EstablishCurrentPieceState, which copies a
 * statistics piece into m_statistics; the statistics getters and GetThroughput read that copy, so
 * they stay valid after the piece is gone. The piece getters read the piece itself through
 * YVamPieceReader and raise error 36 when there is none. Getters for one kind of piece check its
 * type and least length first.
 */
#include "ods++/client/y_ent_ods_vam_object.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <typeinfo>

#include "ods++/server/vam/header/piece/piece_text.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_display.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamObject";

// Least lengths that InfoPiece demands. A warning needs only what precedes its text, so the text
// may be short; a file error needs its whole fixed part, because the path begins right after it.
enum : uint32_t {
  INFO_WARNING_LEAST = offsetof(_tagVAM_PIECE_INFO_WARNING_HDR, text),
  INFO_FILE_ERROR_LEAST = sizeof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR),
};

// Reads by byte offset through the reader instead of through a struct member, as a piece may stand
// at any byte and may be shorter than the struct.
template <typename T>
T HeaderField(const _tagVAM_PIECE_HDR* piece, uint32_t offset, const char* function) {
  return YVamPieceReader(piece, function).Read<T>(offset);
}

// "<rate>/sec<tail>" above one per second, else "<rate * 60>/min".
TQ::YString ByteRate(double perSecond, const char* secondTail) {
  // Slow rates are shown per minute to stay readable: 0.5 a second becomes 30 per minute, and
  // exactly 1.0 becomes 60. The tail is added to the per-second form only.
  if (perSecond > 1.0)
    return TQ::YString(TQ::YUtil::ConvertToDisplaySize(perSecond) + "/sec" + secondTail);
  return TQ::YString(TQ::YUtil::ConvertToDisplaySize(perSecond * 60) + "/min");
}

// Same threshold as ByteRate: 0.25 files a second is shown as 15 files per minute.
TQ::YString FileRate(double perSecond, const char* secondTail) {
  if (perSecond > 1.0)
    return TQ::YString(TQ::YUtil::ConvertToDisplayCount(perSecond, 2) + " files/sec" + secondTail);
  return TQ::YString(TQ::YUtil::ConvertToDisplayCount(perSecond * 60, 2) + " files/min");
}

}  // namespace

// Starts without a current piece, so the piece getters raise until a derived class sets one.
YEntOdsVamObject::YEntOdsVamObject(uint32_t bufferCount)
    : YBase("YEntOdsVamObject", true),
      m_currentPiece(nullptr),
      m_openTime(0),
      m_objectHandle(0),
      m_bufferCount(bufferCount) {
  // Lets the statistics getters return zero until the first statistics piece arrives.
  memset(&m_statistics, 0, sizeof m_statistics);
}

YEntOdsVamObject::~YEntOdsVamObject() {}

// --- Statistics ---------------------------------------------------------

uint64_t YEntOdsVamObject::GetSizeTotal() const { return m_statistics.processedBytes; }
uint32_t YEntOdsVamObject::GetPiecesQueueUsedCount() const { return m_statistics.storeUsed; }
uint32_t YEntOdsVamObject::GetPiecesQueueTotalCount() const { return m_statistics.storeTotal; }
uint32_t YEntOdsVamObject::GetPiecesQueueUsedPercent() const {
  return m_statistics.storeUsedPercent;
}
uint64_t YEntOdsVamObject::GetPiecesQueueMemorySize() const { return m_statistics.storeMemory; }
// The dispatch queue getters read the fileQueue fields, while the pieces queue getters above read
// the store fields.
uint32_t YEntOdsVamObject::GetDispatchQueueUsedCount() const { return m_statistics.fileQueueUsed; }
uint32_t YEntOdsVamObject::GetDispatchQueueTotalCount() const {
  return m_statistics.fileQueueTotal;
}
uint32_t YEntOdsVamObject::GetDispatchQueueUsedPercent() const {
  return m_statistics.fileQueueUsedPercent;
}
uint64_t YEntOdsVamObject::GetSizeSkipped() const { return m_statistics.skippedBytes; }
uint64_t YEntOdsVamObject::GetCountUnchanged() const { return m_statistics.unchangedFiles; }
uint64_t YEntOdsVamObject::GetCountNew() const { return m_statistics.newFiles; }
uint64_t YEntOdsVamObject::GetCountHardLink() const { return m_statistics.multiPathFiles; }
// Returns the file index size; the store's memory comes from GetPiecesQueueMemorySize.
uint64_t YEntOdsVamObject::GetSizeStore() const { return m_statistics.fileIndexSize; }
uint64_t YEntOdsVamObject::GetCountRemoved() const { return m_statistics.removedFiles; }
uint64_t YEntOdsVamObject::GetCountTotal() const { return m_statistics.processedFiles; }
uint64_t YEntOdsVamObject::GetCountFailed() const { return m_statistics.failedFiles; }
uint64_t YEntOdsVamObject::GetCountMediumFile() const { return m_statistics.mediumFiles; }
uint64_t YEntOdsVamObject::GetCountLargeFile() const { return m_statistics.largeFiles; }
uint64_t YEntOdsVamObject::GetCountSmallFile() const { return m_statistics.smallFiles; }
uint64_t YEntOdsVamObject::GetProcessMemoryUsage() const { return m_statistics.processMemory; }

// Shows the rates as the last statistics piece reported them, unlike GetEffectiveThroughput, which
// averages the totals since m_openTime.
TQ::YString YEntOdsVamObject::GetThroughput() const {
  return TQ::YString(ByteRate(m_statistics.dataPerSecond, " ") + " " +
                     FileRate(m_statistics.filesPerSecond, " "));
}

TQ::YString YEntOdsVamObject::GetEffectiveThroughput() const {
  const uint64_t now = SvcGetTime();
  // Without elapsed time there is no average, and the divisions below would be by zero.
  if (now == m_openTime) return TQ::YString("(no data)");
  const double elapsed = static_cast<double>(now - m_openTime);
  // For example, 120 files in 60 seconds give 2 files/sec, and 30 files give 0.5, shown as 30
  // files/min.
  const double files = static_cast<double>(GetCountTotal()) / elapsed;
  const double bytes = static_cast<double>(GetSizeTotal()) / elapsed;
  return TQ::YString(ByteRate(bytes, "") + " " + FileRate(files, ""));
}

// Must run after m_currentPiece is set, since GetPieceType raises on null. Pieces of other types
// leave the last statistics as they were.
void YEntOdsVamObject::EstablishCurrentPieceState() {
  if (GetPieceType() != VAM_PIECE_TYPE_INFO_STATS) return;
  // A copy: the piece may stand at any byte, and min binds references.
  const uint32_t size = m_currentPiece->size;
  // Copies no more than both sides hold: a longer piece loses its extra tail, and a shorter one
  // leaves the remaining fields zero from the memset, not stale from the piece before. The copy
  // starts at the piece header, which m_statistics includes.
  const uint32_t length = std::min<uint32_t>(size, sizeof m_statistics);
  memset(&m_statistics, 0, sizeof m_statistics);
  memcpy(&m_statistics, m_currentPiece, length);
}

// --- Current piece ------------------------------------------------------

const _tagVAM_PIECE_HDR* YEntOdsVamObject::Current(const char* function) const {
  // The one null test behind the piece getters; function names the getter in the error.
  if (m_currentPiece == nullptr) TQ::YRaise(SUP_EXC, 36, 0, __LINE__, kSource, function);
  return m_currentPiece;
}

_tagVAM_PIECE_HDR* YEntOdsVamObject::GetCurrentPiece() const {
  Current("ODS::YEntOdsVamObject::GetCurrentPiece");
  return m_currentPiece;
}

// Returns the piece only if its type is the required one, so that the caller may use that type's
// layout. A mismatch is logged with both type names before the raise.
_tagVAM_PIECE_HDR* YEntOdsVamObject::GetCurrentPiece(VAM_PIECE_TYPES required) const {
  const char* function = "ODS::YEntOdsVamObject::GetCurrentPiece";
  const uint32_t actual = HeaderField<uint32_t>(Current(function), 4, function);
  if (actual != required) {
    Msg(CRITICAL, "%s Invalid piece type, Requested type: %s Actual type: %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(),
        PieceTypeToString(required).c_str(), PieceTypeToString(actual).c_str());
    TQ::YRaise(SUP_EXC, 36, 0, __LINE__, kSource, function);
  }
  return m_currentPiece;
}

// The cast does not check the value, so a type unknown to the enum comes back as it stands in the
// piece.
VAM_PIECE_TYPES YEntOdsVamObject::GetPieceType() const {
  const char* function = "ODS::YEntOdsVamObject::GetPieceType";
  return static_cast<VAM_PIECE_TYPES>(HeaderField<uint32_t>(Current(function), 4, function));
}

uint32_t YEntOdsVamObject::GetPieceGroupId() const {
  const char* function = "ODS::YEntOdsVamObject::GetPieceGroupId";
  return HeaderField<uint32_t>(Current(function), 16, function);
}

uint32_t YEntOdsVamObject::GetPieceFlags() const {
  const char* function = "ODS::YEntOdsVamObject::GetPieceFlags";
  return HeaderField<uint32_t>(Current(function), 20, function);
}

uint32_t YEntOdsVamObject::GetPieceSubGroupId() const {
  const char* function = "ODS::YEntOdsVamObject::GetPieceSubGroupId";
  return HeaderField<uint32_t>(Current(function), 24, function);
}

// Fetches the piece through GetCurrentPiece, so a missing piece is reported under that method's
// name.
uint32_t YEntOdsVamObject::GetPieceDatabaseId() const {
  return HeaderField<uint32_t>(GetCurrentPiece(), 28, "ODS::YEntOdsVamObject::GetPieceDatabaseId");
}

// The association field holds VAM_PIECE_NO_ASSOCIATION when there is none; zero counts as
// associated unless it equals that constant.
bool YEntOdsVamObject::IsPieceAssociated() const {
  const char* function = "ODS::YEntOdsVamObject::IsPieceAssociated";
  return HeaderField<uint64_t>(Current(function), 32, function) != VAM_PIECE_NO_ASSOCIATION;
}

uint64_t YEntOdsVamObject::GetPieceSequenceId() const {
  const char* function = "ODS::YEntOdsVamObject::GetPieceSequenceId";
  return HeaderField<uint64_t>(Current(function), 40, function);
}

VAM_DATA_TYPES YEntOdsVamObject::GetPieceDataType() const {
  return static_cast<VAM_DATA_TYPES>(
      HeaderField<uint32_t>(GetCurrentPiece(), 48, "ODS::YEntOdsVamObject::GetPieceDataType"));
}

uint32_t YEntOdsVamObject::GetPieceStreamType() const {
  return HeaderField<uint32_t>(GetCurrentPiece(), 52, "ODS::YEntOdsVamObject::GetPieceStreamType");
}

uint64_t YEntOdsVamObject::GetPieceOffset() const {
  return HeaderField<uint64_t>(GetCurrentPiece(), 64, "ODS::YEntOdsVamObject::GetPieceOffset");
}

// Changes the header in the received buffer itself, so the id goes back to the agent when
// SendPieces_Request copies the headers.
void YEntOdsVamObject::SetPieceDatabaseId(uint32_t id) {
  _tagVAM_PIECE_HDR* piece = GetCurrentPiece();
  // Both written fields, flags at 20 and the database id at 28, end before the association at 32,
  // so this length covers them and must be tested before the writes.
  YVamPieceReader(piece, "ODS::YEntOdsVamObject::SetPieceDatabaseId")
      .Require(offsetof(_tagVAM_PIECE_HDR, association));
  piece->databaseId = id;
  // Marks the id as set and keeps the other flags.
  piece->flags |= VAM_PIECE_FLAG_DATABASE_ID;
}

TQ::YString YEntOdsVamObject::GetPieceString() const {
  const char* function = "ODS::YEntOdsVamObject::GetPieceString";
  // PieceToString gets only a pointer and no length, so the whole header must be there first.
  YVamPieceReader(Current(function), function).Require(sizeof(_tagVAM_PIECE_HDR));
  return PieceToString(m_currentPiece);
}

// --- Info pieces --------------------------------------------------------

YVamPieceReader YEntOdsVamObject::InfoPiece(VAM_PIECE_TYPES type, uint32_t least,
                                            const char* function) const {
  // Type before length: the least length has meaning only for the layout that the type selects.
  // The reader returned still guards the reads that follow.
  YVamPieceReader reader(GetCurrentPiece(type), function);
  reader.Require(least);
  return reader;
}

uint32_t YEntOdsVamObject::GetInfoWarning_Error() const {
  return InfoPiece(VAM_PIECE_TYPE_INFO_WARNING, INFO_WARNING_LEAST,
                   "ODS::YEntOdsVamObject::GetInfoWarning_Error")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_INFO_WARNING_HDR, messageNumber));
}

// The text is limited to its field of VAM_PIECE_TEXT_FIELD bytes.
TQ::YString YEntOdsVamObject::GetInfoWarning_Summary() const {
  return InfoPiece(VAM_PIECE_TYPE_INFO_WARNING, INFO_WARNING_LEAST,
                   "ODS::YEntOdsVamObject::GetInfoWarning_Summary")
      .Text(offsetof(_tagVAM_PIECE_INFO_WARNING_HDR, text), VAM_PIECE_TEXT_FIELD);
}

uint32_t YEntOdsVamObject::GetInfoFileError_Error() const {
  return InfoPiece(VAM_PIECE_TYPE_INFO_FILE_ERROR, INFO_FILE_ERROR_LEAST,
                   "ODS::YEntOdsVamObject::GetInfoFileError_Error")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, status));
}

TQ::YString YEntOdsVamObject::GetInfoFileError_Summary() const {
  return InfoPiece(VAM_PIECE_TYPE_INFO_FILE_ERROR, INFO_FILE_ERROR_LEAST,
                   "ODS::YEntOdsVamObject::GetInfoFileError_Summary")
      .Text(offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, summary), VAM_PIECE_TEXT_FIELD);
}

uint32_t YEntOdsVamObject::GetInfoFileError_Attributes() const {
  return InfoPiece(VAM_PIECE_TYPE_INFO_FILE_ERROR, INFO_FILE_ERROR_LEAST,
                   "ODS::YEntOdsVamObject::GetInfoFileError_Attributes")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, attributes));
}

TQ::YString YEntOdsVamObject::GetInfoFileError_Path() const {
  // The path has no field of its own: it runs to the piece's end.
  return InfoPiece(VAM_PIECE_TYPE_INFO_FILE_ERROR, INFO_FILE_ERROR_LEAST,
                   "ODS::YEntOdsVamObject::GetInfoFileError_Path")
      .Text(INFO_FILE_ERROR_LEAST, 0);
}

}  // namespace ODS
