// Record files on disk: the piece files, their record slots and the header.
#include <cstring>

#include "sup/file/file_api.h"
#include "sup/file/record_internal.h"
#include "sup/text/formatter.h"

namespace {

// Stores numbered fixed-size records in a row of piece files that each begin with a header. A
// record number becomes a piece and a slot, PrvRecordPiece supplies the open handle of that piece,
// and the transfer runs at the slot's offset. While depth is above 0, slot writes go to the log
// and slot reads look there first; otherwise both go straight to the pieces. Handles stay cached
// in file->pieces until PrvClosePieces, and the header in memory is written to piece 0.
constexpr uint32_t kModeExistingPiece = 2055;  // read and write, share read, existing
constexpr uint32_t kModeNewPiece = 2087;       // read and write, share read, open always

// The slot is widened before the multiplication, so that a product beyond 32 bits does not wrap.
// With 512-byte records, slot 3 begins 1536 bytes after the header.
uint64_t SlotOffset(const _tagSYSRECFILE* file, uint32_t slot) {
  return SYSREC_HEADER_SIZE + static_cast<uint64_t>(slot) * file->header.recordSize;
}

// Creates a piece: its header is the file's with empty counts.
uint32_t CreatePiece(_tagSYSRECFILE* file, uint32_t piece, const char* name, uint64_t* handle) {
  uint32_t status = SvcOpenFile(file->index, name, kModeNewPiece, handle);
  if (status != SVC_OK) return status;
  _tagSYSRECHDR copy = file->header;
  copy.extent = 0;
  copy.freeCount = 0;
  copy.freeHead = SYSREC_NO_RECORD;
  copy.changed = 0;
  status = SvcWriteFile(*handle, 0, sizeof(copy), &copy);
  if (status != SVC_OK) {
    SvcCloseFile(*handle);
    *handle = 0;
    return status;
  }
  // The count rises before the mark, because at depth 0 the mark may write the header at once and
  // that write must carry the new count.
  file->header.pieceCount = piece + 1;
  PrvMarkHeaderChanged(file);
  return SVC_OK;
}

}  // namespace

// With 100 records per piece, number 250 gives piece 2, slot 50. Both outputs are set even when
// the result is false, so callers must test it before using piece as an index.
bool PrvLocateRecord(const _tagSYSRECFILE* file, uint32_t number, uint32_t* piece, uint32_t* slot) {
  uint32_t perPiece = file->header.recordsPerPiece;
  *piece = number / perPiece;
  *slot = number % perPiece;
  return *piece < SYSREC_MAX_PIECES;
}

uint32_t PrvPieceName(const _tagSYSRECFILE* file, uint32_t piece, uint32_t size, char* buffer) {
  uint32_t needed = Txtsnprintf(buffer, size, "%s - %3.3ld.dat", file->name, piece);
  return needed > size ? SVC_TEXT_TOO_LONG : SVC_OK;
}

// Does not check piece against SYSREC_MAX_PIECES; the slot methods do so through PrvLocateRecord
// before they call.
uint32_t PrvRecordPiece(_tagSYSRECFILE* file, uint32_t piece, uint64_t* handle) {
  if (file->logPending) {
    // The committed log holds newer images than the pieces.
    uint32_t status = PrvApplyCommittedLog(file);
    if (status != SVC_OK) return status;
  }
  if (file->pieces[piece]) {
    *handle = file->pieces[piece];
    return SVC_OK;
  }
  // For a three-digit piece the suffix takes 10 characters, so 16 extra bytes also hold the
  // terminator.
  char name[sizeof(file->name) + 16];
  uint32_t status = PrvPieceName(file, piece, sizeof(name), name);
  if (status != SVC_OK) return status;
  uint64_t opened = 0;
  // A piece the header already counts must exist, so its loss is reported as an error and not
  // hidden by a new, empty file.
  if (piece < file->header.pieceCount)
    status = SvcOpenFile(file->index, name, kModeExistingPiece, &opened);
  else
    status = CreatePiece(file, piece, name, &opened);
  if (status != SVC_OK) return status;
  file->pieces[piece] = opened;
  *handle = opened;
  return SVC_OK;
}

// The run must stay within one piece, since only its first record is located. With 100 records per
// piece, a run from 250 may hold at most 50.
uint32_t PrvReadPieceSlots(_tagSYSRECFILE* file, uint32_t first, uint32_t count, void* buffer) {
  uint32_t piece = 0, slot = 0;
  if (!PrvLocateRecord(file, first, &piece, &slot)) return SYSREC_READ_ERROR;
  uint64_t handle = 0;
  uint32_t status = PrvRecordPiece(file, piece, &handle);
  if (status != SVC_OK) return status;
  return SvcReadFile(handle, SlotOffset(file, slot), count * file->header.recordSize, buffer);
}

uint32_t PrvWritePieceSlots(_tagSYSRECFILE* file, uint32_t first, uint32_t count,
                            const void* buffer) {
  uint32_t piece = 0, slot = 0;
  if (!PrvLocateRecord(file, first, &piece, &slot)) return SYSREC_WRITE_ERROR;
  uint64_t handle = 0;
  uint32_t status = PrvRecordPiece(file, piece, &handle);
  if (status != SVC_OK) return status;
  return SvcWriteFile(handle, SlotOffset(file, slot), count * file->header.recordSize, buffer);
}

uint32_t PrvReadSlot(_tagSYSRECFILE* file, uint32_t number, void* image) {
  uint32_t slot = 0;
  if (file->depth > 0 && PrvFindLogSlot(file, number, &slot))
    return PrvReadLogSlot(file, slot, image);
  return PrvReadPieceSlots(file, number, 1, image);
}

uint32_t PrvWriteSlot(_tagSYSRECFILE* file, uint32_t number, const void* image) {
  if (file->depth > 0) {
    uint32_t piece = 0, slot = 0;
    // Only the result matters here: a number beyond the last piece is refused now, before it
    // enters the log.
    if (!PrvLocateRecord(file, number, &piece, &slot)) return SYSREC_WRITE_ERROR;
    return PrvWriteLogRecord(file, number, image);
  }
  return PrvWritePieceSlots(file, number, 1, image);
}

uint32_t PrvWriteHeader(_tagSYSRECFILE* file) {
  uint64_t handle = 0;
  uint32_t status = PrvRecordPiece(file, 0, &handle);
  if (status != SVC_OK) return status;
  return SvcWriteFile(handle, 0, sizeof(file->header), &file->header);
}

void PrvMarkHeaderChanged(_tagSYSRECFILE* file) {
  // Only the first change after a clean state gets past this line, so a series of changes costs
  // one header write.
  if (file->header.changed) return;
  file->header.changed = 1;
  // A failed write is repeated by the next flush, which sees the flag.
  if (file->depth == 0) PrvWriteHeader(file);
}

uint32_t PrvFlushPieces(_tagSYSRECFILE* file) {
  uint32_t failed = SVC_OK;
  for (uint64_t handle : file->pieces) {
    if (!handle) continue;
    // A failure does not end the loop: the remaining pieces are still flushed, and the first error
    // is the one returned.
    const uint32_t status = PrvFlushFileChecked(handle);
    if (failed == SVC_OK) failed = status;
  }
  return failed;
}

void PrvClosePieces(_tagSYSRECFILE* file) {
  // The reference lets the loop clear the array itself; a zero entry makes PrvRecordPiece open the
  // piece again.
  for (uint64_t& handle : file->pieces) {
    if (handle) SvcCloseFile(handle);
    handle = 0;
  }
}
