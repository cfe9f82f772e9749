// Continuous mode of a record file: record writes go to the side log
// "N.log" (slot k at k x R, the slots' record numbers in memory) until the
// outermost end, which writes the commit record, flushes the log, applies it
// to the pieces and deletes it. A log without a valid commit record is an
// interrupted batch and is deleted unapplied.
#include <cstring>

#include "sup/core/memory.h"
#include "sup/file/file_api.h"
#include "sup/file/record_internal.h"
#include "sup/text/formatter.h"

namespace {

constexpr uint32_t kModeNewLog = 2159;  // read and write, share both, create always
constexpr uint32_t kModeReadLog = 13;   // read, share both, existing
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kEndCheckedBytes = offsetof(_tagSYSRECLOGEND, checksum);

uint32_t Fnv(uint32_t hash, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

uint32_t LogName(const _tagSYSRECFILE* file, uint32_t size, char* buffer) {
  uint32_t needed = Txtsnprintf(buffer, size, "%s.log", file->name);
  return needed > size ? SVC_TEXT_TOO_LONG : SVC_OK;
}

uint64_t LogOffset(const _tagSYSRECFILE* file, uint32_t slot) {
  return static_cast<uint64_t>(slot) * file->header.recordSize;
}

uint32_t PairCount(const _tagSYSRECFILE* file) {
  uint32_t count = 0;
  for (_tagSYSITEM* item = file->logPages.first; item; item = item->next)
    count += reinterpret_cast<_tagSYSRECLOG*>(item)->count;
  return count;
}

void FreeLogPages(_tagSYSRECFILE* file) {
  _tagSYSITEM* item = nullptr;
  while (SvcGetItemFromLockedList(&file->logPages, &item) == SVC_OK) SvcReleaseMemory(item);
  file->nextLogSlot = 0;
}

void CloseAndDeleteLog(_tagSYSRECFILE* file) {
  if (file->logFile) SvcCloseFile(file->logFile);
  file->logFile = 0;
  char name[sizeof(file->name) + 8];
  if (LogName(file, sizeof(name), name) == SVC_OK) SvcDeleteFile(file->index, name);
}

// The commit record: header image, pairs, end; written after the images are
// on disk, the log cut behind it and flushed again.
uint32_t Commit(_tagSYSRECFILE* file) {
  uint32_t pairs = PairCount(file);
  uint64_t size = SYSREC_HEADER_SIZE + static_cast<uint64_t>(pairs) * sizeof(_tagSYSRECLOGPAIR) +
                  sizeof(_tagSYSRECLOGEND);
  if (size > 0x7FFFFFFF) return SVC_OUT_OF_MEMORY;
  void* block = nullptr;
  uint32_t status = SvcAllocateMemory(static_cast<uint32_t>(size), 0, "Sup: RecLog Commit", &block);
  if (status != SVC_OK) return status;
  uint8_t* at = static_cast<uint8_t*>(block);
  _tagSYSRECHDR header = file->header;
  header.changed = 0;
  memcpy(at, &header, sizeof(header));
  _tagSYSRECLOGPAIR* out = reinterpret_cast<_tagSYSRECLOGPAIR*>(at + sizeof(header));
  for (_tagSYSITEM* item = file->logPages.first; item; item = item->next) {
    const _tagSYSRECLOG* page = reinterpret_cast<const _tagSYSRECLOG*>(item);
    memcpy(out, page->pairs, page->count * sizeof(_tagSYSRECLOGPAIR));
    out += page->count;
  }
  _tagSYSRECLOGEND end = {pairs, file->nextLogSlot, file->header.recordSize, 0, SYSREC_COMMIT_MARK};
  uint32_t body = static_cast<uint32_t>(size - sizeof(end));
  end.checksum = Fnv(Fnv(kFnvBasis, at, body), &end, kEndCheckedBytes);
  memcpy(at + body, &end, sizeof(end));

  uint64_t offset = LogOffset(file, file->nextLogSlot);
  // The images must be on disk before the record that commits them, and the
  // record before the commit counts as made.
  status = PrvFlushFileChecked(file->logFile);
  if (status == SVC_OK)
    status = SvcWriteFile(file->logFile, offset, static_cast<uint32_t>(size), block);
  // A failed slot write may have left bytes behind the commit record.
  if (status == SVC_OK) status = SvcSetEndOfFile(file->logFile, offset + size);
  if (status == SVC_OK) status = PrvFlushFileChecked(file->logFile);
  SvcReleaseMemory(block);
  return status;
}

// Reads the commit record of an open log. 0 with the block (header image
// and pairs; the caller frees it) when the log is committed; 64 when not.
uint32_t ReadCommit(_tagSYSRECFILE* file, uint64_t log, void** block, _tagSYSRECLOGEND* end) {
  *block = nullptr;
  uint64_t length = 0;
  uint32_t status = SvcGetFileLength(log, &length);
  if (status != SVC_OK) return status;
  if (length < SYSREC_HEADER_SIZE + sizeof(*end)) return SVC_NOT_FOUND;
  status = SvcReadFile(log, length - sizeof(*end), sizeof(*end), end);
  if (status != SVC_OK) return status;
  uint32_t recordSize = file->header.recordSize;
  uint64_t bodySize =
      SYSREC_HEADER_SIZE + static_cast<uint64_t>(end->pairCount) * sizeof(_tagSYSRECLOGPAIR);
  if (end->mark != SYSREC_COMMIT_MARK || end->recordSize != recordSize ||
      end->slotCount > file->header.recordsPerPiece || end->pairCount > end->slotCount ||
      static_cast<uint64_t>(end->slotCount) * recordSize + bodySize + sizeof(*end) != length)
    return SVC_NOT_FOUND;
  status = SvcAllocateMemory(static_cast<uint32_t>(bodySize), 0, "Sup: RecLog Commit", block);
  if (status != SVC_OK) return status;
  status = SvcReadFile(log, static_cast<uint64_t>(end->slotCount) * recordSize,
                       static_cast<uint32_t>(bodySize), *block);
  if (status == SVC_OK &&
      Fnv(Fnv(kFnvBasis, *block, bodySize), end, kEndCheckedBytes) != end->checksum)
    status = SVC_NOT_FOUND;
  if (status == SVC_OK) {
    const _tagSYSRECLOGPAIR* pairs = reinterpret_cast<const _tagSYSRECLOGPAIR*>(
        static_cast<uint8_t*>(*block) + SYSREC_HEADER_SIZE);
    uint32_t piece = 0, slot = 0;
    for (uint32_t i = 0; i < end->pairCount && status == SVC_OK; ++i) {
      if (pairs[i].slot >= end->slotCount || !PrvLocateRecord(file, pairs[i].number, &piece, &slot))
        status = SVC_NOT_FOUND;
    }
  }
  if (status != SVC_OK) {
    SvcReleaseMemory(*block);
    *block = nullptr;
  }
  return status;
}

// Writes the logged images to their slots, then the logged header.
uint32_t ApplyCommit(_tagSYSRECFILE* file, uint64_t log, const void* block,
                     const _tagSYSRECLOGEND& end) {
  const uint8_t* at = static_cast<const uint8_t*>(block);
  const _tagSYSRECLOGPAIR* pairs =
      reinterpret_cast<const _tagSYSRECLOGPAIR*>(at + SYSREC_HEADER_SIZE);
  uint32_t recordSize = file->header.recordSize;
  void* image = nullptr;
  uint32_t status = SvcAllocateMemory(recordSize, SVC_MEMORY_NO_ZERO, "Sup: RecLog Image", &image);
  for (uint32_t i = 0; i < end.pairCount && status == SVC_OK; ++i) {
    status = SvcReadFile(log, static_cast<uint64_t>(pairs[i].slot) * recordSize, recordSize, image);
    if (status == SVC_OK) status = PrvWritePieceSlots(file, pairs[i].number, 1, image);
  }
  SvcReleaseMemory(image);
  if (status != SVC_OK) return status;
  uint32_t pieces = file->header.pieceCount;
  memcpy(&file->header, at, sizeof(file->header));
  if (file->header.pieceCount < pieces) file->header.pieceCount = pieces;
  file->header.changed = 0;
  // The records reach the disk before the header that counts them, and the
  // log goes only once both are there.
  status = PrvFlushPieces(file);
  if (status == SVC_OK) status = PrvWriteHeader(file);
  if (status == SVC_OK) status = PrvFlushPieces(file);
  if (status != SVC_OK) file->header.changed = 1;
  return status;
}

}  // namespace

bool PrvFindLogSlot(const _tagSYSRECFILE* file, uint32_t number, uint32_t* slot) {
  for (const _tagSYSITEM* item = file->logPages.first; item; item = item->next) {
    const _tagSYSRECLOG* page = reinterpret_cast<const _tagSYSRECLOG*>(item);
    for (uint32_t i = 0; i < page->count; ++i) {
      if (page->pairs[i].number == number) {
        *slot = page->pairs[i].slot;
        return true;
      }
    }
  }
  return false;
}

uint32_t PrvReadLogSlot(_tagSYSRECFILE* file, uint32_t slot, void* image) {
  return SvcReadFile(file->logFile, LogOffset(file, slot), file->header.recordSize, image);
}

uint32_t PrvWriteLogRecord(_tagSYSRECFILE* file, uint32_t number, const void* image) {
  uint32_t recordSize = file->header.recordSize;
  uint32_t slot = 0;
  if (PrvFindLogSlot(file, number, &slot))
    return SvcWriteFile(file->logFile, LogOffset(file, slot), recordSize, image);
  slot = file->nextLogSlot;
  if (slot >= file->header.recordsPerPiece) return SYSREC_LOG_FULL;
  _tagSYSRECLOG* page = reinterpret_cast<_tagSYSRECLOG*>(file->logPages.first);
  if (!page || page->count == SYSREC_LOG_PAIRS) {
    void* fresh = nullptr;
    uint32_t status = SvcAllocateMemory(sizeof(_tagSYSRECLOG), 0, "Sup: RecLog", &fresh);
    if (status != SVC_OK) return status;
    page = static_cast<_tagSYSRECLOG*>(fresh);
    SvcAddItemToStartOfLockedList(&file->logPages, &page->link);
  }
  uint32_t status = SvcWriteFile(file->logFile, LogOffset(file, slot), recordSize, image);
  if (status != SVC_OK) return status;
  page->pairs[page->count++] = {number, slot};
  file->nextLogSlot = slot + 1;
  return SVC_OK;
}

uint32_t PrvBeginContinuousMode(_tagSYSRECFILE* file) {
  if (file->depth > 0) {
    ++file->depth;
    return SVC_OK;
  }
  // A committed log still waiting would be lost to the new one.
  uint32_t status = file->logPending ? PrvApplyCommittedLog(file) : SVC_OK;
  if (status != SVC_OK) return status;
  PrvFlushRecordFile(file, false);
  char name[sizeof(file->name) + 8];
  status = LogName(file, sizeof(name), name);
  if (status == SVC_OK) status = SvcOpenFile(file->index, name, kModeNewLog, &file->logFile);
  if (status != SVC_OK) {
    file->logFile = 0;
    return status;
  }
  file->beginHeader = file->header;
  file->nextLogSlot = 0;
  file->depth = 1;
  return SVC_OK;
}

uint32_t PrvEndContinuousMode(_tagSYSRECFILE* file) {
  if (file->depth == 0 || !file->logFile) {
    PrvFlushRecordFile(file, false);
    return SVC_OK;
  }
  // Into the log; at the outermost end every record must be there.
  uint32_t failed = SVC_OK;
  for (_tagSYSITEM* item = file->cache.first; item; item = item->next) {
    _tagSYSRECCACHE* entry = reinterpret_cast<_tagSYSRECCACHE*>(item);
    if (!entry->valid || !entry->dirty) continue;
    uint32_t status = PrvWriteSlot(file, entry->number, SysRecImage(entry));
    if (status == SVC_OK)
      entry->dirty = 0;
    else if (failed == SVC_OK)
      failed = status;
  }
  if (--file->depth > 0) return SVC_OK;

  if (failed == SVC_OK) failed = Commit(file);
  if (failed != SVC_OK) {
    file->depth = 1;
    PrvAbandonBatch(file);
    return failed;
  }
  SvcCloseFile(file->logFile);
  file->logFile = 0;
  FreeLogPages(file);
  file->logPending = 1;
  return PrvApplyCommittedLog(file);
}

uint32_t PrvApplyCommittedLog(_tagSYSRECFILE* file) {
  file->logPending = 0;
  char name[sizeof(file->name) + 8];
  uint32_t status = LogName(file, sizeof(name), name);
  if (status != SVC_OK) return status;
  if (SvcDoesFileExist(file->index, name) != SVC_OK) return SVC_OK;
  uint64_t log = 0;
  status = SvcOpenFile(file->index, name, kModeReadLog, &log);
  if (status != SVC_OK) {
    file->logPending = 1;
    return status;
  }
  void* block = nullptr;
  _tagSYSRECLOGEND end = {};
  status = ReadCommit(file, log, &block, &end);
  if (status == SVC_OK) {
    status = ApplyCommit(file, log, block, end);
    SvcReleaseMemory(block);
  } else if (status == SVC_NOT_FOUND) {
    status = SVC_OK;  // an interrupted batch: the pieces never saw it
  }
  SvcCloseFile(log);
  if (status != SVC_OK) {
    file->logPending = 1;
    return status;
  }
  SvcDeleteFile(file->index, name);
  return SVC_OK;
}

void PrvAbandonBatch(_tagSYSRECFILE* file) {
  if (file->depth == 0) return;
  PrvDropCache(file);
  uint32_t pieces = file->header.pieceCount;
  file->header = file->beginHeader;
  file->depth = 0;
  CloseAndDeleteLog(file);
  FreeLogPages(file);
  // Pieces made during the batch stay; the header names them.
  if (pieces > file->header.pieceCount) {
    file->header.pieceCount = pieces;
    file->header.changed = 0;
    PrvMarkHeaderChanged(file);
  }
}
