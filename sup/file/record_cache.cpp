// The write-back LRU cache of a record file: one block of entries, each a
// small prefix and a record image, on the cache list (most recent first).
#include <cstring>

#include "sup/core/memory.h"
#include "sup/file/record_internal.h"

namespace {

constexpr uint32_t kMinimumEntries = 3;

uint32_t EntryStride(uint32_t recordSize) {
  // Rounds up to a multiple of 8 so that each entry in the block keeps the alignment of the first:
  // a prefix and record of 100 bytes together take 104.
  return (sizeof(_tagSYSRECCACHE) + recordSize + 7) & ~7u;
}

// Works only while link is the entry's first member, since the list hands back the address of the
// link.
_tagSYSRECCACHE* AsEntry(_tagSYSITEM* item) { return reinterpret_cast<_tagSYSRECCACHE*>(item); }

void MoveToFront(_tagSYSRECFILE* file, _tagSYSRECCACHE* entry) {
  if (file->cache.first == &entry->link) return;
  SvcRemoveItemFromLockedList(&file->cache, &entry->link);
  SvcAddItemToStartOfLockedList(&file->cache, &entry->link);
}

}  // namespace

uint32_t PrvSetUpCache(_tagSYSRECFILE* file, uint32_t cacheKiB) {
  uint32_t recordSize = file->header.recordSize;
  uint64_t entries = static_cast<uint64_t>(cacheKiB) * 1024 / recordSize;
  // Large records would leave too few entries: 64 KiB with 524288-byte records gives 0, raised to
  // 3, and cacheKiB below then becomes 1536.
  if (entries < kMinimumEntries) entries = kMinimumEntries;
  uint64_t bytes = entries * EntryStride(recordSize);
  if (bytes > 0x7FFFFFFF) return SVC_OUT_OF_MEMORY;
  uint32_t status =
      SvcAllocateMemory(static_cast<uint32_t>(bytes), 0, "Sup: Record Cache", &file->cacheBlock);
  if (status != SVC_OK) return status;
  file->cacheEntries = static_cast<uint32_t>(entries);
  file->cacheKiB = static_cast<uint32_t>(entries * recordSize / 1024);
  uint8_t* at = static_cast<uint8_t*>(file->cacheBlock);
  for (uint32_t i = 0; i < file->cacheEntries; ++i, at += EntryStride(recordSize))
    SvcAddItemToEndOfLockedList(&file->cache, reinterpret_cast<_tagSYSITEM*>(at));
  return SVC_OK;
}

void PrvFreeCache(_tagSYSRECFILE* file) {
  // The links lie inside the block, so the list must be emptied before the memory goes.
  SvcClearLockedList(&file->cache);
  SvcReleaseMemory(file->cacheBlock);
  file->cacheBlock = nullptr;
  file->cacheEntries = 0;
}

uint32_t PrvFetchRecord(_tagSYSRECFILE* file, uint32_t number, bool read, _tagSYSRECCACHE** out) {
  for (_tagSYSITEM* item = file->cache.first; item; item = item->next) {
    _tagSYSRECCACHE* entry = AsEntry(item);
    if (entry->valid && entry->number == number) {
      MoveToFront(file, entry);
      *out = entry;
      return SVC_OK;
    }
  }
  // A miss reuses the least recently used entry. If writing back its dirty record fails, the entry
  // stays valid and dirty, so the change is not lost.
  _tagSYSRECCACHE* entry = AsEntry(file->cache.last);
  if (entry->valid && entry->dirty) {
    uint32_t status = PrvWriteSlot(file, entry->number, SysRecImage(entry));
    if (status != SVC_OK) return status;
    entry->dirty = 0;
  }
  // Without read the image still holds the evicted record's bytes, so the caller must fill all of
  // it.
  if (read) {
    uint32_t status = PrvReadSlot(file, number, SysRecImage(entry));
    if (status != SVC_OK) {
      // The failed read may have overwritten part of the image, so the old number must no longer
      // find it.
      entry->valid = 0;
      return status;
    }
  }
  entry->number = number;
  entry->valid = 1;
  entry->dirty = 0;
  MoveToFront(file, entry);
  *out = entry;
  return SVC_OK;
}

void PrvMarkEntryDirty(_tagSYSRECFILE* file, _tagSYSRECCACHE* entry) {
  entry->dirty = 1;
  MoveToFront(file, entry);
}

// Returns SVC_OK even when writes fail; an entry that could not be written stays dirty and valid,
// also under invalidate, for a later flush to retry.
uint32_t PrvFlushRecordFile(_tagSYSRECFILE* file, bool invalidate) {
  if (file->logPending) PrvApplyCommittedLog(file);  // failures: see the next access
  // Records before the header that counts them: a crash in between leaves
  // the changed flag set on disk, and the next open rebuilds the counts.
  for (_tagSYSITEM* item = file->cache.first; item; item = item->next) {
    _tagSYSRECCACHE* entry = AsEntry(item);
    if (!entry->valid) continue;
    if (entry->dirty) {
      if (PrvWriteSlot(file, entry->number, SysRecImage(entry)) != SVC_OK) continue;
      entry->dirty = 0;
    }
    if (invalidate) entry->valid = 0;
  }
  // During a batch (depth not 0) the header waits. If its write fails, the flag is set again in
  // memory so that the next flush tries once more.
  if (file->header.changed && file->depth == 0) {
    PrvFlushPieces(file);
    file->header.changed = 0;
    if (PrvWriteHeader(file) != SVC_OK) file->header.changed = 1;
  }
  PrvFlushPieces(file);
  return SVC_OK;
}

// Discards cached changes without writing them, unlike an invalidating flush.
void PrvDropCache(_tagSYSRECFILE* file) {
  for (_tagSYSITEM* item = file->cache.first; item; item = item->next) {
    AsEntry(item)->valid = 0;
    AsEntry(item)->dirty = 0;
  }
}
