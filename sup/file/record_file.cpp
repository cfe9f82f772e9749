// Record files: open and close, record reads and writes, allocation and
// release on the free list, the header calls and the file's lock.
#include "sup/file/record_file.h"

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/core/brand.h"
#include "sup/core/memory.h"
#include "sup/file/file_api.h"
#include "sup/file/record_internal.h"
#include "sup/text/formatter.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_text.h"

namespace {

constexpr uint32_t kDefaultCacheKiB = 64;
constexpr uint32_t kMinimumRecordSize = 8;  // the free marker and its link
constexpr uint32_t kGrowWhenFewerThan = 10;

// The description field: the caller's text and two catalogue lines,
// macro-expanded, then end-of-file, CR and LF; cut to 127 bytes.
void MakeDescription(const char* description, char* field) {
  char text[512];
  Txtsnprintf(text, sizeof(text), "%s\r\n%s\r\n%s\r\n", description ? description : "",
              SvcGetMessagePtr(0x28004D), SvcGetMessagePtr(0x28004E));
  SvcExpandString(sizeof(text), text);
  size_t length = strlen(text);
  const char tail[] = "\x1A\r\n";
  // The bound keeps one byte of text free for the NUL, so a nearly full buffer takes only part of
  // the tail.
  for (size_t i = 0; i < 3 && length + 1 < sizeof(text); ++i) text[length++] = tail[i];
  text[length] = 0;
  // The cut comes after the tail was added, so a text of 200 bytes loses its tail as well. With
  // the NUL, field needs 128 bytes.
  if (length > 127) length = 127;
  memcpy(field, text, length);
  field[length] = 0;
}

uint32_t WriteNewHeader(_tagSYSRECFILE* file, const char* description, uint32_t recordSize) {
  // The lower limit leaves room for the free marker and link that a released record holds; the
  // upper one makes sure that Extend adds at least one record at a time.
  if (recordSize < kMinimumRecordSize || recordSize > SYSREC_GROWTH_BYTES) return SVC_BAD_ARGUMENT;
  _tagSYSRECHDR& header = file->header;
  // Zeroing also starts the extent and both counts at 0, so the first allocation finds no spare
  // records and extends the file.
  memset(&header, 0, sizeof(header));
  MakeDescription(description, header.description);
  header.creationTime = SvcGetTime();
  header.freeHead = SYSREC_NO_RECORD;
  header.recordSize = recordSize;
  header.pieceCount = 1;
  header.recordsPerPiece = SYSREC_PIECE_BYTES / recordSize;
  header.buildNumber = SvcGetOEMDataEx()->buildNumber;
  return SvcWriteFile(file->pieces[0], 0, sizeof(header), &header);
}

// Reads piece 000's header, writing a new one into a file too short to hold
// any record. A read error on a longer file is returned: that header is
// never overwritten.
uint32_t ReadHeader(_tagSYSRECFILE* file, const char* description, uint32_t recordSize) {
  uint32_t status = SvcReadFile(file->pieces[0], 0, sizeof(file->header), &file->header);
  if (status != SVC_OK) {
    uint64_t length = 0;
    // Only a file known to be shorter than a header gets a new one; if its length cannot be read
    // either, the first read's status is returned.
    if (SvcGetFileLength(file->pieces[0], &length) != SVC_OK || length >= SYSREC_HEADER_SIZE)
      return status;
    status = WriteNewHeader(file, description, recordSize);
    if (status == SVC_OK)
      status = SvcReadFile(file->pieces[0], 0, sizeof(file->header), &file->header);
    if (status != SVC_OK) return status;
  }
  const _tagSYSRECHDR& header = file->header;
  // The size is checked before it is used as a divisor, so a header with record size 0 is reported
  // as damaged instead of dividing by zero. recordsPerPiece must equal the computed value because
  // the range checks on multi-record transfers rely on it.
  if (header.recordSize < kMinimumRecordSize || header.recordSize > SYSREC_GROWTH_BYTES ||
      header.recordsPerPiece != SYSREC_PIECE_BYTES / header.recordSize || header.pieceCount == 0 ||
      header.pieceCount > SYSREC_MAX_PIECES)
    return SYSREC_DAMAGED;
  return SVC_OK;
}

// Also cleans up after a SetUp that stopped midway, hence the tests before closing the log and
// freeing the cache. It writes no cached record, so SvcCloseRecordFile flushes first. PrvFreeCache
// must run before the cache list is deinitialized, because it still clears that list.
void TearDown(_tagSYSRECFILE* file) {
  if (file->logFile) SvcCloseFile(file->logFile);
  file->logFile = 0;
  _tagSYSITEM* item = nullptr;
  while (SvcGetItemFromLockedList(&file->logPages, &item) == SVC_OK) SvcReleaseMemory(item);
  if (file->cacheBlock) PrvFreeCache(file);
  SvcReleaseMemory(file->workBuffer);
  file->workBuffer = nullptr;
  PrvClosePieces(file);
  SvcDeinitializeList(&file->cache);
  SvcDeinitializeList(&file->logPages);
}

// Each step runs only if the ones before it succeeded; on failure the caller undoes the finished
// part with TearDown. The name must already be known to fit file->name, since strcpy does not
// check.
uint32_t SetUp(_tagSYSRECFILE* file, uint32_t index, const char* name, const char* pieceName,
               const char* description, uint32_t mode, uint32_t cacheKiB, uint32_t recordSize) {
  file->index = index;
  strcpy(file->name, name);
  file->mode = mode;
  uint32_t status = SvcInitializeList(SVC_LIST_UNLOCKED, &file->logPages);
  if (status == SVC_OK) status = SvcInitializeList(SVC_LIST_LOCKED, &file->cache);
  if (status == SVC_OK)
    status = SvcAllocateMemory(SYSREC_GROWTH_BYTES, 0, "Sup: File Expand", &file->workBuffer);
  if (status == SVC_OK)
    status = SvcOpenFile(index, pieceName, mode | FILE_MODE_SHARE_READ, &file->pieces[0]);
  // description and recordSize matter only when a new header is written; an existing file keeps
  // its own record size, and the cache is sized from the header.
  if (status == SVC_OK) status = ReadHeader(file, description, recordSize);
  if (status != SVC_OK) return status;
  // Recovery of an interrupted process: its committed batch, then its counts.
  file->logPending = 1;
  // The order counts: the committed batch goes in before the rebuild, so that the counts are taken
  // from the final records, and the cache comes last, so it holds nothing that recovery could make
  // stale.
  status = PrvApplyCommittedLog(file);
  if (status == SVC_OK && file->header.changed) status = PrvRebuildRecordFile(file);
  if (status == SVC_OK) status = PrvSetUpCache(file, cacheKiB ? cacheKiB : kDefaultCacheKiB);
  return status;
}

// count must not be 0, or last would fall below first. SvcWriteMultipleRecords returns early for
// 0, and Extend's count is at least 1.
uint32_t WriteMultiple(_tagSYSRECFILE* file, uint32_t first, uint32_t count, const void* buffer) {
  uint32_t piece = 0, slot = 0;
  // Computed in 64 bits so that a range past the highest number is refused instead of wrapping:
  // first 0xFFFFFFFF with count 2 gives 0x100000000.
  uint64_t last = static_cast<uint64_t>(first) + count - 1;
  if (last > 0xFFFFFFFF || !PrvLocateRecord(file, static_cast<uint32_t>(last), &piece, &slot))
    return SYSREC_WRITE_ERROR;
  // Cached copies must go before the new data is written: a dirty one would later be written over
  // it, and a clean one would keep answering reads with the old record.
  PrvFlushRecordFile(file, true);
  PrvLocateRecord(file, first, &piece, &slot);
  // One transfer is possible only outside a batch and within a single piece. With 16 records per
  // piece, 6 records from slot 10 fit (10 + 6 = 16), while 7 go one by one through PrvWriteSlot,
  // where a failure leaves the earlier ones written.
  if (file->depth == 0 && slot + static_cast<uint64_t>(count) <= file->header.recordsPerPiece)
    return PrvWritePieceSlots(file, first, count, buffer);
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i, at += file->header.recordSize) {
    uint32_t status = PrvWriteSlot(file, first + i, at);
    if (status != SVC_OK) return status;
  }
  return SVC_OK;
}

// Adds 0x80000 / R zero records behind the extent.
uint32_t Extend(_tagSYSRECFILE* file) {
  // With 1000-byte records this is 524288 / 1000 = 524. The product never exceeds
  // SYSREC_GROWTH_BYTES, the size of workBuffer.
  uint32_t count = SYSREC_GROWTH_BYTES / file->header.recordSize;
  uint32_t status = WriteMultiple(file, file->header.extent, count, file->workBuffer);
  if (status != SVC_OK) return status;
  // Raised only after the records are written, so a failed extension leaves the extent alone and
  // the next attempt covers the same slots.
  file->header.extent += count;
  PrvMarkHeaderChanged(file);
  PrvFlushRecordFile(file, false);
  return SVC_OK;
}

// Whether a record that carries the free marker is on the free list.
uint32_t OnFreeList(_tagSYSRECFILE* file, uint32_t number, bool* found) {
  *found = false;
  uint32_t at = file->header.freeHead;
  // The step limit ends the walk even if damaged links form a circle: with a freeCount of 2, at
  // most three records are visited.
  for (uint64_t steps = 0; at != SYSREC_NO_RECORD && steps <= file->header.freeCount; ++steps) {
    if (at == number) {
      *found = true;
      return SVC_OK;
    }
    _tagSYSRECCACHE* entry = nullptr;
    // Walking the list goes through the cache and can recycle entries, so an entry pointer the
    // caller got earlier is no longer valid afterwards.
    uint32_t status = PrvFetchRecord(file, at, true, &entry);
    if (status != SVC_OK) return status;
    uint32_t words[2];
    memcpy(words, SysRecImage(entry), sizeof(words));
    // A record without the marker breaks the chain; the walk stops there and reports the number as
    // not found.
    if (words[0] != SYSREC_FREE_MARK) return SVC_OK;
    at = words[1];
  }
  return SVC_OK;
}

uint32_t FlushOne(uint32_t type, uint64_t handle) {
  SvcFlushRecordCache(handle);
  return SVC_OK;
}

}  // namespace

uint32_t SvcOpenRecordFile(uint32_t index, const char* name, const char* description, uint32_t mode,
                           uint32_t cacheKiB, uint32_t recordSize, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  if (!name) return SVC_BAD_ARGUMENT;
  if (strlen(name) + 1 > sizeof(_tagSYSRECFILE::name)) return SVC_TEXT_TOO_LONG;
  // The 16 extra bytes hold the suffix: " - 000.dat" takes 10, and the NUL is already counted in
  // the name's size.
  char pieceName[sizeof(_tagSYSRECFILE::name) + 16];
  Txtsnprintf(pieceName, sizeof(pieceName), "%s - %3.3ld.dat", name, 0u);
  uint64_t allocated = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_RECORD, sizeof(_tagSYSRECFILE), pieceName, &allocated, &data);
  if (status != SVC_OK) return status;
  _tagSYSRECFILE* file = static_cast<_tagSYSRECFILE*>(data);
  status = SetUp(file, index, name, pieceName, description, mode, cacheKiB, recordSize);
  // The handle becomes ready only once recovery and the cache are done, and it reaches the caller
  // only after that; until then *handle stays 0.
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_RECORD, allocated);
  if (status != SVC_OK) {
    TearDown(file);
    SvcReleaseResource(HANDLE_TYPE_RECORD, allocated);
    return status;
  }
  *handle = allocated;
  return SVC_OK;
}

uint32_t SvcCloseRecordFile(uint64_t handle) {
  void* data = nullptr;
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_RECORD, handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSRECFILE* file = static_cast<_tagSYSRECFILE*>(data);
  // The cache list's lock doubles as the file's lock. It has to be released before TearDown, which
  // deinitializes that list.
  SvcLockList(&file->cache);
  // An unfinished batch is dropped, not committed, and this comes before the flush so that the
  // flush does not run in the middle of it.
  PrvAbandonBatch(file);
  PrvFlushRecordFile(file, true);
  SvcUnlockList(&file->cache);
  TearDown(file);
  return SvcReleaseResource(HANDLE_TYPE_RECORD, handle);
}

uint32_t SvcReadRecord(uint64_t handle, uint32_t number, void* buffer) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSRECFILE* file = lock.file();
  uint32_t piece = 0, slot = 0;
  // Only the yes or no is of use here; the fetch works from the record number, not from piece and
  // slot.
  if (!PrvLocateRecord(file, number, &piece, &slot)) return SYSREC_READ_ERROR;
  _tagSYSRECCACHE* entry = nullptr;
  uint32_t status = PrvFetchRecord(file, number, true, &entry);
  if (status != SVC_OK) return status;
  memcpy(buffer, SysRecImage(entry), file->header.recordSize);
  return SVC_OK;
}

uint32_t SvcWriteRecord(uint64_t handle, uint32_t number, const void* buffer) {
  if (!buffer) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSRECFILE* file = lock.file();
  uint32_t piece = 0, slot = 0;
  if (!PrvLocateRecord(file, number, &piece, &slot)) return SYSREC_WRITE_ERROR;
  _tagSYSRECCACHE* entry = nullptr;
  // No read from disk is needed, because the whole image is overwritten just below.
  uint32_t status = PrvFetchRecord(file, number, false, &entry);
  if (status != SVC_OK) return status;
  memcpy(SysRecImage(entry), buffer, file->header.recordSize);
  // The data reaches the disk only when the entry is evicted or flushed. A write error can
  // therefore surface in a later call that deals with a different record.
  PrvMarkEntryDirty(file, entry);
  return SVC_OK;
}

uint32_t SvcReadMultipleRecords(uint64_t handle, uint32_t first, uint32_t count, void* buffer) {
  // An empty request succeeds before the buffer or the handle is looked at.
  if (count == 0) return SVC_OK;
  if (!buffer) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSRECFILE* file = lock.file();
  uint32_t piece = 0, slot = 0;
  uint64_t last = static_cast<uint64_t>(first) + count - 1;
  if (last > 0xFFFFFFFF || !PrvLocateRecord(file, static_cast<uint32_t>(last), &piece, &slot))
    return SYSREC_READ_ERROR;
  // Dirty entries are newer than the disk on either road.
  PrvFlushRecordFile(file, true);
  PrvLocateRecord(file, first, &piece, &slot);
  // The same choice as in WriteMultiple: one transfer outside a batch and within one piece,
  // otherwise record by record. The buffer must hold count times the record size.
  if (file->depth == 0 && slot + static_cast<uint64_t>(count) <= file->header.recordsPerPiece)
    return PrvReadPieceSlots(file, first, count, buffer);
  uint8_t* at = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i, at += file->header.recordSize) {
    uint32_t status = PrvReadSlot(file, first + i, at);
    if (status != SVC_OK) return status;
  }
  return SVC_OK;
}

uint32_t SvcWriteMultipleRecords(uint64_t handle, uint32_t first, uint32_t count,
                                 const void* buffer) {
  if (count == 0) return SVC_OK;
  if (!buffer) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return WriteMultiple(lock.file(), first, count, buffer);
}

// Reuses the newest free record, or else takes the next number never handed out. Handed-out
// numbers run from 0 to active + free - 1, so with an empty free list activeCount is that next
// number. With 0 to 4 active, releasing 2 leaves 4 active and 1 free; the next two allocations
// return 2 and then 5.
uint32_t PrvAllocateRecord(_tagSYSRECFILE* file, uint32_t* number) {
  _tagSYSRECHDR& header = file->header;
  _tagSYSRECCACHE* entry = nullptr;
  uint32_t taken = 0;
  if (header.freeHead != SYSREC_NO_RECORD) {
    uint32_t status = PrvFetchRecord(file, header.freeHead, true, &entry);
    if (status != SVC_OK) return status;
    uint32_t words[2];
    memcpy(words, SysRecImage(entry), sizeof(words));
    // Checked before the header changes, so a damaged link leaves the free list and the counts as
    // they were.
    if (words[0] != SYSREC_FREE_MARK) return SYSREC_DAMAGED;
    taken = header.freeHead;
    header.freeHead = words[1];
    --header.freeCount;
  } else {
    // Keeps at least 10 records in reserve: with an extent of 524, an activeCount of 514 still
    // passes (524 > 524 is false), while 515 extends the file. This must precede the fetch below,
    // because extending invalidates the cache entries.
    if (static_cast<uint64_t>(header.activeCount) + kGrowWhenFewerThan > header.extent) {
      uint32_t status = Extend(file);
      if (status != SVC_OK) return status;
    }
    uint32_t piece = 0, slot = 0;
    if (!PrvLocateRecord(file, header.activeCount, &piece, &slot)) return SYSREC_WRITE_ERROR;
    uint32_t status = PrvFetchRecord(file, header.activeCount, false, &entry);
    if (status != SVC_OK) return status;
    taken = header.activeCount;
  }
  ++header.activeCount;
  // Clears the free marker and link of a reused record, or the evicted record's bytes left by a
  // fetch without read, so the caller gets a record of zeros.
  memset(SysRecImage(entry), 0, header.recordSize);
  PrvMarkEntryDirty(file, entry);
  PrvMarkHeaderChanged(file);
  *number = taken;
  return SVC_OK;
}

uint32_t PrvReleaseRecord(_tagSYSRECFILE* file, uint32_t number) {
  _tagSYSRECHDR& header = file->header;
  // Only records handed out lie below active + free; a release of any other
  // would hand one record out twice.
  if (number >= header.extent ||
      number >= static_cast<uint64_t>(header.activeCount) + header.freeCount ||
      header.activeCount == 0)
    return SVC_BAD_ARGUMENT;
  _tagSYSRECCACHE* entry = nullptr;
  uint32_t status = PrvFetchRecord(file, number, true, &entry);
  if (status != SVC_OK) return status;
  uint32_t mark = 0;
  memcpy(&mark, SysRecImage(entry), sizeof(mark));
  // The marker alone proves nothing, since a record in use may begin with the same four bytes.
  // Only a record really found on the list is refused as released twice.
  if (mark == SYSREC_FREE_MARK) {
    bool found = false;
    status = OnFreeList(file, number, &found);
    if (status != SVC_OK) return status;
    if (found) return SVC_BAD_ARGUMENT;
    // OnFreeList may have evicted this record, so the entry has to be fetched again before it is
    // written to.
    status = PrvFetchRecord(file, number, true, &entry);
    if (status != SVC_OK) return status;
  }
  // The record becomes the new head and links to the old one, so the record released last is
  // handed out first. Everything that can fail lies above, so the image, the counts and the head
  // change together.
  uint32_t words[2] = {SYSREC_FREE_MARK, header.freeHead};
  memset(SysRecImage(entry), 0, header.recordSize);
  memcpy(SysRecImage(entry), words, sizeof(words));
  --header.activeCount;
  ++header.freeCount;
  header.freeHead = number;
  PrvMarkEntryDirty(file, entry);
  PrvMarkHeaderChanged(file);
  return SVC_OK;
}

uint32_t SvcAllocateRecord(uint64_t handle, uint32_t* number) {
  if (!number) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return PrvAllocateRecord(lock.file(), number);
}

uint32_t SvcReleaseRecord(uint64_t handle, uint32_t number) {
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return PrvReleaseRecord(lock.file(), number);
}

uint32_t SvcFlushRecordCache(uint64_t handle) {
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return PrvFlushRecordFile(lock.file(), false);
}

// Always returns SVC_OK; a file whose flush fails is not reported, as FlushOne drops the status.
uint32_t SvcFlushAllRecordCaches() {
  SvcEnumResources(HANDLE_TYPE_RECORD, FlushOne);
  return SVC_OK;
}

uint32_t SvcGetRecordFileHeader(uint64_t handle, void* header) {
  if (!header) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  // Copies the header as it is in memory, which may be newer than the one on disk; the buffer must
  // hold a whole _tagSYSRECHDR.
  memcpy(header, &lock.file()->header, sizeof(_tagSYSRECHDR));
  return SVC_OK;
}

uint32_t SvcPutRecordFileHeader(uint64_t handle, const void* header) {
  if (!header) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSRECHDR& own = lock.file()->header;
  _tagSYSRECHDR given;
  memcpy(&given, header, sizeof(given));
  given.activeCount = own.activeCount;
  given.freeCount = own.freeCount;
  given.freeHead = own.freeHead;
  given.recordSize = own.recordSize;
  given.changed = own.changed;
  given.pieceCount = own.pieceCount;
  given.recordsPerPiece = own.recordsPerPiece;
  own = given;
  PrvMarkHeaderChanged(lock.file());
  return SVC_OK;
}

uint32_t SvcSetRecordVersion(uint64_t handle, uint32_t version) {
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  lock.file()->header.version = version;
  // Without this mark a flush would not write the new version to disk.
  PrvMarkHeaderChanged(lock.file());
  return SVC_OK;
}

uint32_t SvcGetNumberActiveRecords(uint64_t handle, uint32_t* count) {
  if (!count) return SVC_BAD_ARGUMENT;
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  *count = lock.file()->header.activeCount;
  return SVC_OK;
}

uint32_t SvcLockRecordFile(uint64_t handle) {
  _tagSYSRECFILE* file = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_RECORD, handle, &file);
  if (status != SVC_OK) return status;
  // The lock stays held after the pointer is put back, so a caller can keep other threads out
  // across several calls. Each success needs a matching SvcUnlockRecordFile.
  status = SvcLockList(&file->cache);
  SvcPutPointer(HANDLE_TYPE_RECORD, handle, &file);
  return status;
}

uint32_t SvcUnlockRecordFile(uint64_t handle) {
  _tagSYSRECFILE* file = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_RECORD, handle, &file);
  if (status != SVC_OK) return status;
  status = SvcUnlockList(&file->cache);
  SvcPutPointer(HANDLE_TYPE_RECORD, handle, &file);
  return status;
}

uint32_t SvcMarkCacheRecordDirty(uint64_t handle, _tagSYSRECCACHE* entry) {
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSRECFILE* file = lock.file();
  const uint8_t* start = static_cast<const uint8_t*>(file->cacheBlock);
  // Must stay the same formula as EntryStride in the record cache, or valid entries would be
  // refused.
  size_t stride = (sizeof(_tagSYSRECCACHE) + file->header.recordSize + 7) & ~size_t{7};
  const uint8_t* at = reinterpret_cast<const uint8_t*>(entry);
  // The pointer is compared with the block's bounds before anything is read through it, and it
  // must fall on the start of an entry: with a stride of 104, offsets 0 and 104 pass and 100 is
  // refused.
  if (!entry || at < start || at >= start + stride * file->cacheEntries ||
      (at - start) % stride != 0)
    return SVC_BAD_ARGUMENT;
  PrvMarkEntryDirty(file, entry);
  return SVC_OK;
}

uint32_t SvcBeginContinuousRecordMode(uint64_t handle) {
  // The lock ends with this call and not with the batch, so other threads can reach the file
  // before the mode is ended unless the caller holds SvcLockRecordFile.
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return PrvBeginContinuousMode(lock.file());
}

uint32_t SvcEndContinuousRecordMode(uint64_t handle) {
  RecordFileLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return PrvEndContinuousMode(lock.file());
}
