// The current piece's header, data and info fields, read within the
// piece.
#include <cstring>

#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "sup++/core/y_raise.h"

namespace ODS {

namespace {

const char kSource[] = "ods++\\client\\YEntOdsVamBackupObject";

// Texts run to the piece's end at most.
constexpr uint32_t kToTheEnd = 0xFFFFFFFF;

}  // namespace

// The accessor's name travels into the reader, so an error found there names the public method
// that was called and not this helper.
YVamPieceReader YEntOdsVamBackupObject::HeaderPiece(const char* function) const {
  if (m_currentPiece == nullptr) TQ::YRaise(SUP_EXC, 36, 0, __LINE__, kSource, function);
  return YVamPieceReader(m_currentPiece, function);
}

VAM_PIECE_TYPES YEntOdsVamBackupObject::GetPieceType() const {
  // Header fields are fetched by offset through the reader instead of through the struct pointer,
  // so a piece too short to hold the field gives an error and not a read past its end.
  return static_cast<VAM_PIECE_TYPES>(HeaderPiece("ODS::YEntOdsVamBackupObject::GetPieceType")
                                          .Read<uint32_t>(offsetof(_tagVAM_PIECE_HDR, type)));
}

uint32_t YEntOdsVamBackupObject::GetPieceGroupId() const {
  return HeaderPiece("ODS::YEntOdsVamBackupObject::GetPieceGroupId")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_HDR, groupId));
}

uint32_t YEntOdsVamBackupObject::GetPieceFlags() const {
  return HeaderPiece("ODS::YEntOdsVamBackupObject::GetPieceFlags")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_HDR, flags));
}

uint32_t YEntOdsVamBackupObject::GetPieceSubGroupId() const {
  return HeaderPiece("ODS::YEntOdsVamBackupObject::GetPieceSubGroupId")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_HDR, subGroupId));
}

bool YEntOdsVamBackupObject::IsPieceAssociated() const {
  return HeaderPiece("ODS::YEntOdsVamBackupObject::IsPieceAssociated")
             .Read<uint64_t>(offsetof(_tagVAM_PIECE_HDR, association)) != VAM_PIECE_NO_ASSOCIATION;
}

uint64_t YEntOdsVamBackupObject::GetPieceSequenceId() const {
  return HeaderPiece("ODS::YEntOdsVamBackupObject::GetPieceSequenceId")
      .Read<uint64_t>(offsetof(_tagVAM_PIECE_HDR, sequenceId));
}

TQ::YString YEntOdsVamBackupObject::GetPieceString() const {
  // PieceToString gets the bare pointer and no reader, so the whole fixed header is required here
  // first.
  HeaderPiece("ODS::YEntOdsVamBackupObject::GetPieceString").Require(sizeof(_tagVAM_PIECE_HDR));
  return PieceToString(m_currentPiece);
}

// The type is tested first, then the length. Callers rely on the length test: once the piece has
// at least its fixed part, the piece size minus that part cannot wrap below zero.
YVamPieceReader YEntOdsVamBackupObject::TypedPiece(VAM_PIECE_TYPES type, uint32_t least,
                                                   const char* function) const {
  YVamPieceReader reader(GetCurrentPiece(type), function);
  reader.Require(least);
  return reader;
}

TQ::YString YEntOdsVamBackupObject::GetDataBegin_StreamName() const {
  const char* function = "ODS::YEntOdsVamBackupObject::GetDataBegin_StreamName";
  const YVamPieceReader piece =
      TypedPiece(VAM_PIECE_TYPE_DATA_BEGIN, sizeof(_tagVAM_PIECE_DATA_BEGIN_HDR), function);
  const uint32_t nameLength =
      piece.Read<uint32_t>(offsetof(_tagVAM_PIECE_DATA_BEGIN_HDR, nameLength));
  // A stream without a name has length 0 and yields an empty text before any bounds are worked
  // out.
  if (nameLength == 0) return TQ::YString("");
  const uint32_t at = sizeof(_tagVAM_PIECE_DATA_BEGIN_HDR);
  // Compares by subtraction, because adding a huge nameLength to the header size could wrap around
  // 32 bits and pass. With 10 bytes after the fixed part, a nameLength of 10 is accepted and 12
  // goes to Require with a length the piece cannot satisfy, which raises the usual error.
  if (nameLength > m_currentPiece->size - at) piece.Require(kToTheEnd);
  return piece.Text(at, nameLength);
}

uint64_t YEntOdsVamBackupObject::GetDataEnd_Size() const {
  // The size sits in the offset field of the common piece header, so nothing of the data-end part
  // is read here.
  return GetCurrentPiece(VAM_PIECE_TYPE_DATA_END)->offset;
}

TQ::YString YEntOdsVamBackupObject::GetDataEnd_Hash() const {
  // The fixed part must be present, but the text is bounded by the end of the piece and not by the
  // declared size of the hash field. The other hash accessors work the same way.
  return TypedPiece(VAM_PIECE_TYPE_DATA_END, sizeof(_tagVAM_PIECE_DATA_END_HDR),
                    "ODS::YEntOdsVamBackupObject::GetDataEnd_Hash")
      .Text(offsetof(_tagVAM_PIECE_DATA_END_HDR, streamHash), kToTheEnd);
}

TQ::YString YEntOdsVamBackupObject::GetDataHash_Hash() const {
  return TypedPiece(VAM_PIECE_TYPE_DATA_HASH, sizeof(_tagVAM_PIECE_DATA_HASH_HDR),
                    "ODS::YEntOdsVamBackupObject::GetDataHash_Hash")
      .Text(offsetof(_tagVAM_PIECE_DATA_HASH_HDR, dataHash), kToTheEnd);
}

uint32_t YEntOdsVamBackupObject::GetDataHash_Size() const {
  return TypedPiece(VAM_PIECE_TYPE_DATA_HASH, sizeof(_tagVAM_PIECE_DATA_HASH_HDR),
                    "ODS::YEntOdsVamBackupObject::GetDataHash_Size")
      .Read<uint32_t>(offsetof(_tagVAM_PIECE_DATA_HASH_HDR, cData));
}

uint32_t YEntOdsVamBackupObject::GetDataData_Size() const {
  const uint32_t fixed = sizeof(_tagVAM_PIECE_DATA_DATA_HDR);
  const YVamPieceReader piece =
      TypedPiece(VAM_PIECE_TYPE_DATA_DATA, fixed, "ODS::YEntOdsVamBackupObject::GetDataData_Size");
  // The count comes from the piece itself, so it is held against the bytes that really follow the
  // fixed part: with 4096 of them, 4096 passes and 4097 fails.
  const uint32_t size = piece.Read<uint32_t>(offsetof(_tagVAM_PIECE_DATA_DATA_HDR, cData));
  // The data must lie within the piece.
  if (size > m_currentPiece->size - fixed) piece.Require(kToTheEnd);
  return size;
}

const unsigned char* YEntOdsVamBackupObject::GetDataData_Data() const {
  // Called for its checks alone: it throws unless the current piece is a data piece whose data
  // lies within it. The pointer returned below leads into that piece and is no copy, so use it
  // before moving on to another piece.
  GetDataData_Size();
  return reinterpret_cast<const unsigned char*>(m_currentPiece) +
         sizeof(_tagVAM_PIECE_DATA_DATA_HDR);
}

TQ::YString YEntOdsVamBackupObject::GetDataData_Hash() const {
  return TypedPiece(VAM_PIECE_TYPE_DATA_DATA, sizeof(_tagVAM_PIECE_DATA_DATA_HDR),
                    "ODS::YEntOdsVamBackupObject::GetDataData_Hash")
      .Text(offsetof(_tagVAM_PIECE_DATA_DATA_HDR, dataHash), kToTheEnd);
}

TQ::YString YEntOdsVamBackupObject::GetInfoFileRemoved_Path() const {
  // This info piece has no fixed part of its own; the path starts right behind the common header.
  // The excluded-file piece has the same layout.
  return TypedPiece(VAM_PIECE_TYPE_INFO_FILE_REMOVED, sizeof(_tagVAM_PIECE_HDR),
                    "ODS::YEntOdsVamBackupObject::GetInfoFileRemoved_Path")
      .Text(sizeof(_tagVAM_PIECE_HDR), kToTheEnd);
}

TQ::YString YEntOdsVamBackupObject::GetInfoFileExcluded_Path() const {
  return TypedPiece(VAM_PIECE_TYPE_INFO_FILE_EXCLUDED, sizeof(_tagVAM_PIECE_HDR),
                    "ODS::YEntOdsVamBackupObject::GetInfoFileExcluded_Path")
      .Text(sizeof(_tagVAM_PIECE_HDR), kToTheEnd);
}

TQ::YString YEntOdsVamBackupObject::GetCurrentUsnVolume() const {
  // The copy is whole: bound the read by it, not by the piece it came from.
  _tagVAM_PIECE_INFO_STATS_HDR copy = Statistics();
  // Changes the local copy only; the size field in the base's statistics keeps its value.
  copy.header.size = sizeof copy;
  return YVamPieceReader(&copy.header, "ODS::YEntOdsVamBackupObject::GetCurrentUsnVolume")
      .Text(252, kToTheEnd);
}

}  // namespace ODS
