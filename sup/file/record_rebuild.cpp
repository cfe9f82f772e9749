// Rebuilds the counts and the free list of a record file whose header was
// left changed (the process ended between a header change and its flush):
// the records on disk are the truth. Records carrying the free marker form
// the new free list; the records in use or free are those below the highest
// non-zero record, and never fewer than the header counted when it was
// last written.
#include <cstring>

#include "sup/file/file_api.h"
#include "sup/file/record_internal.h"
#include "sup/trace/trace.h"

namespace {

bool AllZero(const uint8_t* image, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (image[i]) return false;
  }
  return true;
}

// The records present on disk: whole slots of the pieces in order, up to
// the first piece that is missing or not full.
uint32_t CountSlots(_tagSYSRECFILE* file, uint32_t pieces, uint32_t* extent) {
  uint32_t perPiece = file->header.recordsPerPiece;
  *extent = 0;
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    uint64_t handle = 0;
    uint32_t status = PrvRecordPiece(file, piece, &handle);
    if (status != SVC_OK) return status;
    uint64_t length = 0;
    status = SvcGetFileLength(handle, &length);
    if (status != SVC_OK) return status;
    uint64_t slots =
        length > SYSREC_HEADER_SIZE ? (length - SYSREC_HEADER_SIZE) / file->header.recordSize : 0;
    if (slots > perPiece) slots = perPiece;
    *extent = piece * perPiece + static_cast<uint32_t>(slots);
    if (slots < perPiece) break;
  }
  return SVC_OK;
}

}  // namespace

uint32_t PrvRebuildRecordFile(_tagSYSRECFILE* file) {
  _tagSYSRECHDR& header = file->header;
  uint32_t recordSize = header.recordSize;
  uint32_t perPiece = header.recordsPerPiece;

  uint32_t pieces = 1;
  char name[sizeof(file->name) + 16];
  for (uint32_t piece = 1; piece < SYSREC_MAX_PIECES; ++piece) {
    if (PrvPieceName(file, piece, sizeof(name), name) != SVC_OK) break;
    if (SvcDoesFileExist(file->index, name) != SVC_OK) break;
    pieces = piece + 1;
  }
  if (header.pieceCount < pieces) header.pieceCount = pieces;
  uint32_t extent = 0;
  uint32_t status = CountSlots(file, pieces, &extent);
  if (status != SVC_OK) return status;

  // Walks the slots a buffer at a time, relinking the free records.
  uint8_t* buffer = static_cast<uint8_t*>(file->workBuffer);
  uint32_t perBuffer = SYSREC_GROWTH_BYTES / recordSize;
  uint32_t top = 0, freeCount = 0, freeHead = SYSREC_NO_RECORD;
  for (uint32_t first = 0; first < extent;) {
    uint32_t inPiece = perPiece - first % perPiece;
    uint32_t count = extent - first;
    if (count > perBuffer) count = perBuffer;
    if (count > inPiece) count = inPiece;
    status = PrvReadPieceSlots(file, first, count, buffer);
    bool relinked = false;
    for (uint32_t i = 0; i < count && status == SVC_OK; ++i) {
      uint8_t* image = buffer + static_cast<size_t>(i) * recordSize;
      if (AllZero(image, recordSize)) continue;
      top = first + i + 1;
      uint32_t words[2];
      memcpy(words, image, sizeof(words));
      if (words[0] != SYSREC_FREE_MARK) continue;
      words[1] = freeHead;
      memset(image, 0, recordSize);
      memcpy(image, words, sizeof(words));
      freeHead = first + i;
      ++freeCount;
      relinked = true;
    }
    if (status == SVC_OK && relinked) status = PrvWritePieceSlots(file, first, count, buffer);
    if (status != SVC_OK) {
      memset(buffer, 0, SYSREC_GROWTH_BYTES);
      return status;
    }
    first += count;
  }
  memset(buffer, 0, SYSREC_GROWTH_BYTES);

  uint64_t counted = static_cast<uint64_t>(header.activeCount) + header.freeCount;
  if (counted > extent) counted = extent;
  uint32_t used = top > counted ? top : static_cast<uint32_t>(counted);
  Msg(CRITICAL,
      "Sup: Record file %s was not closed cleanly; counts rebuilt (active %lu, free %lu, "
      "extent %lu)",
      file->name, used - freeCount, freeCount, extent);
  header.extent = extent;
  header.activeCount = used - freeCount;
  header.freeCount = freeCount;
  header.freeHead = freeHead;
  PrvFlushPieces(file);
  header.changed = 0;
  status = PrvWriteHeader(file);
  if (status != SVC_OK) {
    header.changed = 1;
    return status;
  }
  PrvFlushPieces(file);
  return SVC_OK;
}
