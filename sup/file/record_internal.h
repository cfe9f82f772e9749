// Inside the record files: pieces and slots, the cache, the log and the
// rebuild, shared by the record file and index file sources. Every function
// here REQUIRES the file's lock (the caller pinned the handle and holds it).
#pragma once

#include "sup/core/handle_table.h"
#include "sup/core/list.h"
#include "sup/core/status.h"
#include "sup/file/record_file.h"

constexpr uint32_t SYSREC_READ_ERROR = 18;
constexpr uint32_t SYSREC_WRITE_ERROR = 19;
constexpr uint32_t SYSREC_DAMAGED = 22;
constexpr uint32_t SYSREC_LOG_FULL = 116;

// Pins a RECORD handle and takes the file's lock for one call.
class RecordFileLock {
 public:
  explicit RecordFileLock(uint64_t handle) : handle_(handle) {
    status_ = SvcGetPointer(HANDLE_TYPE_RECORD, handle, &file_);
    if (status_ != SVC_OK) {
      file_ = nullptr;
      return;
    }
    status_ = SvcLockList(&file_->cache);
    if (status_ != SVC_OK) SvcPutPointer(HANDLE_TYPE_RECORD, handle_, &file_);
  }
  ~RecordFileLock() {
    if (!file_) return;
    SvcUnlockList(&file_->cache);
    SvcPutPointer(HANDLE_TYPE_RECORD, handle_, &file_);
  }
  RecordFileLock(const RecordFileLock&) = delete;
  RecordFileLock& operator=(const RecordFileLock&) = delete;

  uint32_t status() const { return status_; }
  _tagSYSRECFILE* file() const { return file_; }

 private:
  uint64_t handle_;
  _tagSYSRECFILE* file_ = nullptr;
  uint32_t status_;
};

// record_store.cpp: pieces, slots and the header on disk.
// Piece and slot of a record; false when the piece is above 63.
bool PrvLocateRecord(const _tagSYSRECFILE* file, uint32_t number, uint32_t* piece, uint32_t* slot);
// The FILE handle of a piece, opened (or created with its header copy) on
// first use. A committed log still waiting is applied first.
uint32_t PrvRecordPiece(_tagSYSRECFILE* file, uint32_t piece, uint64_t* handle);
// count slots of one piece in one file operation, from slot of first.
uint32_t PrvReadPieceSlots(_tagSYSRECFILE* file, uint32_t first, uint32_t count, void* buffer);
uint32_t PrvWritePieceSlots(_tagSYSRECFILE* file, uint32_t first, uint32_t count,
                            const void* buffer);
// One record image from / to disk: in continuous mode from the log when it
// holds the record, and always to the log; else the record's slot.
uint32_t PrvReadSlot(_tagSYSRECFILE* file, uint32_t number, void* image);
uint32_t PrvWriteSlot(_tagSYSRECFILE* file, uint32_t number, const void* image);
// Writes the header copy to piece 000.
uint32_t PrvWriteHeader(_tagSYSRECFILE* file);
// Sets the changed flag; its first setting writes the header at once, except
// in continuous mode, where the header waits for the commit.
void PrvMarkHeaderChanged(_tagSYSRECFILE* file);
// Flushes every open piece; the first failure (the others are still
// flushed).
uint32_t PrvFlushPieces(_tagSYSRECFILE* file);
// The piece file name "N - 000.dat" of a piece.
uint32_t PrvPieceName(const _tagSYSRECFILE* file, uint32_t piece, uint32_t size, char* buffer);
// Closes every open piece.
void PrvClosePieces(_tagSYSRECFILE* file);

// record_cache.cpp: the write-back LRU cache.
uint32_t PrvSetUpCache(_tagSYSRECFILE* file, uint32_t cacheKiB);
void PrvFreeCache(_tagSYSRECFILE* file);
// The cache entry of a record, most recently used afterwards. A miss takes
// the least recently used entry (written back first when dirty; a failed
// write-back is returned and nothing changes) and, with read, reads the
// record (a failure leaves the entry invalid).
uint32_t PrvFetchRecord(_tagSYSRECFILE* file, uint32_t number, bool read, _tagSYSRECCACHE** entry);
void PrvMarkEntryDirty(_tagSYSRECFILE* file, _tagSYSRECCACHE* entry);
// Writes every dirty entry (failures stay dirty), then a changed header
// outside continuous mode, then flushes the pieces. Always 0.
uint32_t PrvFlushRecordFile(_tagSYSRECFILE* file, bool invalidate);
// Forgets every entry without writing it.
void PrvDropCache(_tagSYSRECFILE* file);

// record_log.cpp: continuous mode.
bool PrvFindLogSlot(const _tagSYSRECFILE* file, uint32_t number, uint32_t* slot);
uint32_t PrvReadLogSlot(_tagSYSRECFILE* file, uint32_t slot, void* image);
uint32_t PrvWriteLogRecord(_tagSYSRECFILE* file, uint32_t number, const void* image);
uint32_t PrvBeginContinuousMode(_tagSYSRECFILE* file);
uint32_t PrvEndContinuousMode(_tagSYSRECFILE* file);
// Applies a committed N.log to the pieces and deletes it; an uncommitted
// one is deleted. 0 when there is none.
uint32_t PrvApplyCommittedLog(_tagSYSRECFILE* file);
// Drops the batch of an active continuous mode: cache, header and log.
void PrvAbandonBatch(_tagSYSRECFILE* file);

// record_rebuild.cpp: counts and free list from the records.
uint32_t PrvRebuildRecordFile(_tagSYSRECFILE* file);

// record_file.cpp: allocation for the index layer.
uint32_t PrvAllocateRecord(_tagSYSRECFILE* file, uint32_t* number);
uint32_t PrvReleaseRecord(_tagSYSRECFILE* file, uint32_t number);
