// Record files: numbered fixed-size records in up to 64 piece files
// "N - 000.dat" ... "N - 063.dat" behind a write-back LRU cache, with a free
// list, a 1024-byte header the owner may extend, and a nested continuous
// mode that collects every record write in the side log "N.log" and applies
// the batch at the outermost end.
//
// Crash safety: the outermost end writes a commit record after the logged
// images and flushes the log before the first piece is touched; an open
// that finds a committed log applies it, an uncommitted one is deleted.
// While continuous mode is active the header reaches piece 000 only through
// the commit, so an interrupted batch leaves the file as it was at the
// outermost begin. Outside continuous mode dirty records are written before
// the header that counts them; a header whose changed flag reads 1 at open
// has its counts and free list rebuilt from the records.
//
// Log file "N.log": slot k at byte k x R holds one record image; at the
// outermost end the commit record follows the last slot: the 1024-byte
// header image, the (record number, slot) pairs, then _tagSYSRECLOGEND.
//
// Every function pins the RECORD handle (0x30002) and holds the file's lock
// (recursive; the lock of the cache list) for its whole duration. Status
// codes every caller must expect besides those named: 4, 5, 8 for a stale,
// mistyped or closing handle; 14 out of memory; the open, read and write
// codes of the file API (18 short read, 19 short write, 16 missing file).
#pragma once

#include "sup/core/list_record.h"
#include "sup/core/sup_types.h"

enum : uint32_t {
  SYSREC_HEADER_SIZE = 1024,
  SYSREC_MAX_PIECES = 64,
  SYSREC_NO_RECORD = 0xFFFFFFFF,  // empty free list
  SYSREC_FREE_MARK = 0xF00FE00E,  // first word of a released record
  SYSREC_PIECE_BYTES = 0x7FFFFBFF,
  SYSREC_GROWTH_BYTES = 0x80000,  // the file grows by this many bytes of records
  SYSREC_LOG_PAIRS = 256,
};

// The header of every piece file (piece 000's is the file's own).
struct _tagSYSRECHDR {
  char description[128];
  uint64_t creationTime;
  uint32_t activeCount;
  uint32_t extent;  // records 0 .. extent-1 exist on disk
  uint32_t freeCount;
  uint32_t freeHead;
  uint32_t recordSize;
  uint32_t changed;  // 1 after the first change since the last flush
  uint32_t pieceCount;
  uint32_t reserved164;
  uint32_t recordsPerPiece;
  uint32_t version;
  uint8_t reserved176[64];
  uint64_t reserved240;
  uint32_t buildNumber;
  uint8_t reserved252[772];
};
static_assert(sizeof(_tagSYSRECHDR) == SYSREC_HEADER_SIZE, "record file header is 1024 bytes");
static_assert(offsetof(_tagSYSRECHDR, creationTime) == 128, "creation time at 128");
static_assert(offsetof(_tagSYSRECHDR, activeCount) == 136, "active count at 136");
static_assert(offsetof(_tagSYSRECHDR, extent) == 140, "extent at 140");
static_assert(offsetof(_tagSYSRECHDR, freeCount) == 144, "free count at 144");
static_assert(offsetof(_tagSYSRECHDR, freeHead) == 148, "free head at 148");
static_assert(offsetof(_tagSYSRECHDR, recordSize) == 152, "record size at 152");
static_assert(offsetof(_tagSYSRECHDR, changed) == 156, "changed flag at 156");
static_assert(offsetof(_tagSYSRECHDR, pieceCount) == 160, "piece count at 160");
static_assert(offsetof(_tagSYSRECHDR, reserved164) == 164, "reserved word at 164");
static_assert(offsetof(_tagSYSRECHDR, recordsPerPiece) == 168, "records per piece at 168");
static_assert(offsetof(_tagSYSRECHDR, version) == 172, "version at 172");
static_assert(offsetof(_tagSYSRECHDR, reserved176) == 176, "reserved area at 176");
static_assert(offsetof(_tagSYSRECHDR, reserved240) == 240, "64-bit reserved field at 240");
static_assert(offsetof(_tagSYSRECHDR, buildNumber) == 248, "build number at 248");
static_assert(offsetof(_tagSYSRECHDR, reserved252) == 252, "reserved area at 252");

// The end of a log's commit record: the last 24 bytes of a committed log.
struct _tagSYSRECLOGEND {
  uint32_t pairCount;
  uint32_t slotCount;   // the commit record begins at slotCount x R
  uint32_t recordSize;  // R
  uint32_t checksum;    // FNV-1a of the header image, the pairs and the three words above
  uint64_t mark;        // SYSREC_COMMIT_MARK
};
static_assert(sizeof(_tagSYSRECLOGEND) == 24, "log end is 24 bytes");
static_assert(offsetof(_tagSYSRECLOGEND, mark) == 16, "commit mark at 16");
const uint64_t SYSREC_COMMIT_MARK = 0x54494D4D4F43474CULL;  // "LGCOMMIT"

// One (record number, log slot) pair of the log index.
struct _tagSYSRECLOGPAIR {
  uint32_t number;
  uint32_t slot;
};
static_assert(sizeof(_tagSYSRECLOGPAIR) == 8, "log pair is 8 bytes");

// A page of the in-memory log index ("Sup: RecLog").
struct _tagSYSRECLOG {
  _tagSYSITEM link;
  uint32_t count;
  _tagSYSRECLOGPAIR pairs[SYSREC_LOG_PAIRS];
};

// A cache entry; the record image follows the entry (entries are 8-aligned).
struct _tagSYSRECCACHE {
  _tagSYSITEM link;
  uint32_t number;
  uint32_t dirty;
  uint32_t valid;
  uint32_t reserved;
};
static_assert(sizeof(_tagSYSRECCACHE) % 8 == 0, "the image after an entry stays 8-aligned");
inline uint8_t* SysRecImage(_tagSYSRECCACHE* entry) {
  return reinterpret_cast<uint8_t*>(entry + 1);
}

// The record behind a RECORD handle.
struct _tagSYSRECFILE {
  uint64_t pieces[SYSREC_MAX_PIECES];  // FILE handles; 0: not opened yet
  uint32_t mode;
  uint64_t logFile;
  _tagSYSLIST logPages;  // newest first; guarded by the file lock
  uint32_t nextLogSlot;
  uint32_t depth;             // continuous-mode nesting
  uint32_t logPending;        // 1: a committed log on disk still waits to be applied
  _tagSYSRECHDR beginHeader;  // the header at the outermost begin (for an abandoned batch)
  _tagSYSLIST cache;          // most recently used first; its lock is the file's lock
  void* cacheBlock;           // "Sup: Record Cache"
  uint32_t cacheEntries;
  uint32_t cacheKiB;
  _tagSYSRECHDR header;
  uint32_t index;
  char name[768];
  void* workBuffer;  // "Sup: File Expand", SYSREC_GROWTH_BYTES of zeros
};

// Opens or creates the record file name in path-map directory index. mode
// is the file API mode of piece 000 (ORed with share read; 0x020 or 0x040
// create); cacheKiB 0 means 64; recordSize shapes a new file only (8 to
// 0x80000 bytes, else 36). A committed log left by an interrupted process is
// applied, an uncommitted one deleted; a header left changed is rebuilt.
// 22 for a header that is not a record file's. *handle is 0 on failure.
SVCAPI uint32_t SvcOpenRecordFile(uint32_t index, const char* name, const char* description,
                                  uint32_t mode, uint32_t cacheKiB, uint32_t recordSize,
                                  uint64_t* handle);
// Flushes the cache with invalidation and closes every piece. Closing inside
// continuous mode abandons the batch: its log is deleted, the file keeps
// what it held before the outermost begin.
SVCAPI uint32_t SvcCloseRecordFile(uint64_t handle);

// R bytes of one record through the cache. 18 for a record in a piece above
// 63 or a slot beyond the end of its piece (read); 19 (write).
SVCAPI uint32_t SvcReadRecord(uint64_t handle, uint32_t number, void* buffer);
SVCAPI uint32_t SvcWriteRecord(uint64_t handle, uint32_t number, const void* buffer);
// count consecutive records from first, past the cache (which is flushed
// and invalidated first). 18 / 19 as above.
SVCAPI uint32_t SvcReadMultipleRecords(uint64_t handle, uint32_t first, uint32_t count,
                                       void* buffer);
SVCAPI uint32_t SvcWriteMultipleRecords(uint64_t handle, uint32_t first, uint32_t count,
                                        const void* buffer);

// A zero-filled record: the last released one, else the lowest never used
// (the file grows by 0x80000 / R records when fewer than 10 are left).
// 22 when the free-list head does not hold the free marker.
SVCAPI uint32_t SvcAllocateRecord(uint64_t handle, uint32_t* number);
// Puts an allocated record on the free list. 36 (nothing changed) for a
// record that was never handed out or is on the free list already.
SVCAPI uint32_t SvcReleaseRecord(uint64_t handle, uint32_t number);

// Writes dirty records and a changed header; always 0 once pinned.
SVCAPI uint32_t SvcFlushRecordCache(uint64_t handle);
// SvcFlushRecordCache of every open record file, one after the other. 0.
SVCAPI uint32_t SvcFlushAllRecordCaches();

// The 1024-byte header copy / replace it except the active count, free
// count, free head, record size, changed flag, piece count and records per
// piece, which keep the file's values.
SVCAPI uint32_t SvcGetRecordFileHeader(uint64_t handle, void* header);
SVCAPI uint32_t SvcPutRecordFileHeader(uint64_t handle, const void* header);
SVCAPI uint32_t SvcSetRecordVersion(uint64_t handle, uint32_t version);
SVCAPI uint32_t SvcGetNumberActiveRecords(uint64_t handle, uint32_t* count);

// Take / release the file's lock across several calls (re-entrant for the
// owner thread; every unlock must match a lock of the same thread).
SVCAPI uint32_t SvcLockRecordFile(uint64_t handle);
SVCAPI uint32_t SvcUnlockRecordFile(uint64_t handle);

// Marks a cache entry of the file dirty and most recently used (for the
// index layer, which changes pages inside the cache). REQUIRES: the file's
// lock, and an entry of this file's cache.
SVCAPI uint32_t SvcMarkCacheRecordDirty(uint64_t handle, _tagSYSRECCACHE* entry);

// Nested continuous mode. Begin at depth 0 flushes the cache and creates
// N.log; End flushes into the log and, at the outermost end, commits the
// log, applies it to the pieces and deletes it. 116 when the log is full
// (records per piece images). An outermost End whose commit fails returns
// that error with the batch abandoned (the file and the cache as at the
// outermost begin); one whose apply fails returns that error and keeps the
// committed log, which is applied before the next access to a piece.
SVCAPI uint32_t SvcBeginContinuousRecordMode(uint64_t handle);
SVCAPI uint32_t SvcEndContinuousRecordMode(uint64_t handle);
