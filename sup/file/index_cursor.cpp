// Index cursors: ordered steps over the leaves, re-positioning after a page
// changed between calls, and the key stack of saved positions.
#include <cstring>
#include <optional>

#include "sup/core/memory.h"
#include "sup/file/index_internal.h"

namespace {

// Stands in lastValue for "nothing returned yet", so that Step does not skip the first entry it
// reaches.
constexpr uint32_t kNoValue = 0xFFFFFFFF;
constexpr uint32_t kStackGrowth = 4096;
constexpr uint32_t kStackFixedBytes = 164;  // length, page, position, counter, value, slots

// One saved position on the key stack; the entry follows.
struct StackRecord {
  // Bytes of the whole record, entry and rounding included; adding it to the record's offset gives
  // the next record.
  uint32_t length;
  uint32_t page;
  // Byte offset into the page's entry area, not an entry number.
  int32_t position;
  // The page's change counter at the time of saving. After a pop, Reload compares it with the page
  // to see whether the offset still holds.
  uint32_t counter;
  uint32_t lastValue;
  uint8_t slots[SYSIDX_CALLER_SLOTS * sizeof(_tagVariant)];
};
// Five 32-bit fields take 20 bytes, which leaves 144 for the slots. Push and pop copy the record
// as raw bytes and place the entry right behind it, so padding would shift the entry.
static_assert(sizeof(StackRecord) == kStackFixedBytes, "the fixed part of a stack record");

// Pins a cursor and its index and takes the record file's lock.
class CursorLock {
 public:
  // The cursor is pinned first because it names the index. If the index then fails, the cursor
  // stays pinned until the destructor runs. index() may be called only when status() is SVC_OK:
  // without a cursor there is no IndexLock to ask.
  explicit CursorLock(uint64_t handle) : handle_(handle) {
    status_ = SvcGetPointer(HANDLE_TYPE_CURSOR, handle, &cursor_);
    if (status_ != SVC_OK) {
      cursor_ = nullptr;
      return;
    }
    index_.emplace(cursor_->index);
    status_ = index_->status();
  }
  ~CursorLock() {
    // Released in reverse order: the file lock and the index go before the cursor.
    index_.reset();
    if (cursor_) SvcPutPointer(HANDLE_TYPE_CURSOR, handle_, &cursor_);
  }
  CursorLock(const CursorLock&) = delete;
  CursorLock& operator=(const CursorLock&) = delete;

  uint32_t status() const { return status_; }
  _tagSYSCURSOR* cursor() const { return cursor_; }
  _tagSYSINDEX* index() const { return index_->index(); }

 private:
  uint64_t handle_;
  _tagSYSCURSOR* cursor_ = nullptr;
  std::optional<IndexLock> index_;
  uint32_t status_;
};

// Steps along a level never visit more pages than the file has records.
uint32_t PageLimit(const _tagSYSINDEX* index) { return index->file->header.extent + 1; }

// Makes the entry at offset of the fetched page the cursor's current one.
uint32_t TakeEntry(_tagSYSINDEX* index, _tagSYSCURSOR* cursor, _tagSYSIDXPAGE* page,
                   uint32_t offset, uint32_t* size) {
  uint32_t length = 0;
  // The entry is checked before anything is copied, so a damaged one leaves the cursor's current
  // entry as it was.
  uint32_t status = PrvIndexEntrySize(index, page->entries, page->used, offset, size, &length);
  if (status != SVC_OK) return status;
  cursor->current.value = SysIdxValueAt(page->entries + offset);
  // Clearing the whole key first keeps the tail of a longer earlier key from surviving behind a
  // shorter one. The stored key starts 4 bytes into the entry, after its value.
  memset(cursor->current.key, 0, sizeof(cursor->current.key));
  memcpy(cursor->current.key, page->entries + offset + 4, length);
  cursor->counter = page->counter;
  return SVC_OK;
}

// Records the value as the one returned last, which Step uses to recognise a repeat. Both outputs
// are optional; the key buffer must hold as many bytes as the index's compare function reports for
// the key.
void CopyOut(_tagSYSINDEX* index, _tagSYSCURSOR* cursor, void* key, uint32_t* value) {
  cursor->lastValue = cursor->current.value;
  if (value) *value = cursor->current.value;
  uint32_t length = 0;
  if (key && PrvIndexKeyLength(index, cursor->current.key, &length) == SVC_OK)
    memcpy(key, cursor->current.key, length);
}

// Descends from the root to a leaf: by leftmost children, or by the last
// entry of each page.
uint32_t Descend(_tagSYSINDEX* index, bool last, uint32_t* leaf, _tagSYSIDXPAGE** out) {
  if (index->root == SYSIDX_NO_PAGE) return SVC_NOT_FOUND;
  uint32_t number = index->root;
  for (uint32_t level = 0;; ++level) {
    // Bounds the descent, so child links that form a loop in a damaged file end in an error.
    if (level == SYSIDX_MAX_LEVELS) return SYSREC_DAMAGED;
    _tagSYSIDXPAGE* page = nullptr;
    uint32_t status = PrvIndexPage(index, number, &page);
    if (status != SVC_OK) return status;
    if (page->flags & SYSIDX_LEAF) {
      *leaf = number;
      *out = page;
      return SVC_OK;
    }
    uint32_t child = page->leftmost;
    if (last) {
      uint32_t size = 0;
      // Entries differ in length and can only be walked from the front, so the last child is found
      // by passing over all of them. With no entries, the leftmost child stands.
      for (uint32_t offset = 0; offset < page->used; offset += size) {
        status = PrvIndexEntrySize(index, page->entries, page->used, offset, &size);
        if (status != SVC_OK) return status;
        child = SysIdxValueAt(page->entries + offset);
      }
    }
    number = child;
  }
}

// Loads the cursor's page; when it changed since the cursor was positioned,
// seeks the current key again (at it, or where it would be).
uint32_t Reload(_tagSYSINDEX* index, _tagSYSCURSOR* cursor, _tagSYSIDXPAGE** page) {
  uint32_t status = PrvIndexPage(index, cursor->page, page);
  // An equal counter means the page was not written since, so the stored offset still falls on an
  // entry boundary.
  if (status == SVC_OK && (*page)->counter == cursor->counter) return SVC_OK;
  // A damaged result is not final here: the cursor's page may have been released or reused since
  // the last call, and the search from the root finds the key's present place.
  if (status != SVC_OK && status != SYSREC_DAMAGED) return status;
  status = PrvIndexSearch(index, cursor->current.key);
  if (status != SVC_OK && status != SVC_NOT_FOUND) return status;
  if (index->depth == 0) return SVC_NOT_FOUND;
  const _tagSYSIDXLEVEL& leaf = index->path[index->depth - 1];
  cursor->page = leaf.page;
  // On a match the position is the entry itself; otherwise it is the first larger entry. A forward
  // step after a match reads the old entry again, and Step then skips it by its value.
  cursor->position = status == SVC_OK ? leaf.last : static_cast<int32_t>(leaf.stop);
  status = PrvIndexPage(index, cursor->page, page);
  if (status == SVC_OK) cursor->counter = (*page)->counter;
  return status;
}

// Takes the entry at the position and leaves the position behind it. Pages without a further entry
// are passed over along the next links, and the cursor moves with them.
uint32_t StepForward(_tagSYSINDEX* index, _tagSYSCURSOR* cursor, _tagSYSIDXPAGE* page) {
  if (cursor->position < 0) cursor->position = 0;
  for (uint32_t steps = 0; static_cast<uint32_t>(cursor->position) >= page->used; ++steps) {
    if (page->next == SYSIDX_NO_PAGE) return SVC_NOT_FOUND;
    // More steps than there are records can only mean that the links run in a circle.
    if (steps == PageLimit(index)) return SYSREC_DAMAGED;
    uint32_t next = page->next;
    uint32_t status = PrvIndexPage(index, next, &page);
    if (status != SVC_OK) return status;
    cursor->page = next;
    cursor->position = 0;
  }
  uint32_t size = 0;
  uint32_t status = TakeEntry(index, cursor, page, cursor->position, &size);
  if (status == SVC_OK) cursor->position += size;
  return status;
}

// Takes the entry that ends at the position and leaves the position at its start. With 12-byte
// entries at 0, 12 and 24, position 24 gives the entry at 12 and becomes 12. At position 0 the
// search goes on from the end of the nearest earlier page that has entries.
uint32_t StepBackward(_tagSYSINDEX* index, _tagSYSCURSOR* cursor, _tagSYSIDXPAGE* page) {
  uint32_t target = static_cast<uint32_t>(cursor->position);
  if (cursor->position <= 0) {
    for (uint32_t steps = 0;; ++steps) {
      if (page->prev == SYSIDX_NO_PAGE) return SVC_NOT_FOUND;
      if (steps == PageLimit(index)) return SYSREC_DAMAGED;
      uint32_t prev = page->prev;
      uint32_t status = PrvIndexPage(index, prev, &page);
      if (status != SVC_OK) return status;
      cursor->page = prev;
      if (page->used > 0) break;
    }
    target = page->used;
  }
  // The entry that ends at or after the target.
  uint32_t offset = 0, size = 0;
  for (; offset < page->used; offset += size) {
    uint32_t status = PrvIndexEntrySize(index, page->entries, page->used, offset, &size);
    if (status != SVC_OK) return status;
    // The second test settles for the page's last entry when the target lies beyond the used
    // bytes.
    if (offset + size >= target || offset + size >= page->used) break;
  }
  if (offset >= page->used) return SVC_NOT_FOUND;
  uint32_t status = TakeEntry(index, cursor, page, offset, &size);
  if (status == SVC_OK) cursor->position = static_cast<int32_t>(offset);
  return status;
}

// One step in key order, and one more when it reached the value returned
// last.
uint32_t Step(uint64_t handle, bool forward, void* key, uint32_t* value) {
  CursorLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSCURSOR* cursor = lock.cursor();
  _tagSYSINDEX* index = lock.index();
  if (!cursor->positioned) return SYSIDX_NOT_POSITIONED;
  _tagSYSIDXPAGE* page = nullptr;
  uint32_t status = Reload(index, cursor, &page);
  // Turning round needs the second pass. With 12-byte entries, a forward step that returned the
  // entry at 12 leaves position 24; a backward step from there reaches the entry at 12 again, sees
  // its value in lastValue, and the second pass returns the entry at 0.
  for (int pass = 0; status == SVC_OK && pass < 2; ++pass) {
    status = forward ? StepForward(index, cursor, page) : StepBackward(index, cursor, page);
    if (status != SVC_OK || cursor->current.value != cursor->lastValue) break;
    // The step may have moved the cursor to another page, and the local pointer does not follow,
    // so the page is fetched again.
    status = PrvIndexPage(index, cursor->page, &page);
  }
  if (status == SVC_OK) CopyOut(index, cursor, key, value);
  return status;
}

uint32_t FindEnd(uint64_t handle, bool last, void* key, uint32_t* value) {
  CursorLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSCURSOR* cursor = lock.cursor();
  _tagSYSINDEX* index = lock.index();
  uint32_t leaf = 0;
  _tagSYSIDXPAGE* page = nullptr;
  uint32_t status = Descend(index, last, &leaf, &page);
  if (status != SVC_OK) return status;
  cursor->page = leaf;
  if (last) {
    // Starting at the end of the used bytes makes the backward step take the last entry, or go to
    // an earlier page if this leaf is empty.
    cursor->position = static_cast<int32_t>(page->used);
    status = StepBackward(index, cursor, page);
  } else {
    cursor->position = 0;
    status = StepForward(index, cursor, page);
    // First stays on the entry it returns.
    if (status == SVC_OK) {
      uint32_t size = 0;
      PrvIndexKeyLength(index, cursor->current.key, &size);
      // The forward step left the position behind the entry; taking off its size returns to its
      // start, for instance from 12 to 0. The next forward step meets this entry again and skips
      // it by its value.
      cursor->position -= static_cast<int32_t>(SysIdxEntrySize(size));
    }
  }
  if (status != SVC_OK) return status;
  cursor->positioned = 1;
  CopyOut(index, cursor, key, value);
  return SVC_OK;
}

}  // namespace

uint32_t SvcAllocateIndexCursor(uint64_t index, uint64_t* cursor) {
  if (!cursor) return SVC_BAD_ARGUMENT;
  *cursor = 0;
  // The index is pinned only to check the handle. The cursor keeps the handle, not a pointer, and
  // each later call pins the index anew through CursorLock.
  _tagSYSINDEX* idx = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_INDEX, index, &idx);
  if (status != SVC_OK) return status;
  SvcPutPointer(HANDLE_TYPE_INDEX, index, &idx);
  uint64_t allocated = 0;
  void* data = nullptr;
  status = SvcAllocateResource(HANDLE_TYPE_CURSOR, sizeof(_tagSYSCURSOR), "Sup: Index Find",
                               &allocated, &data);
  if (status != SVC_OK) return status;
  _tagSYSCURSOR* record = static_cast<_tagSYSCURSOR*>(data);
  record->index = index;
  record->lastValue = kNoValue;
  status = SvcSetResourceReady(HANDLE_TYPE_CURSOR, allocated);
  if (status != SVC_OK) {
    SvcReleaseResource(HANDLE_TYPE_CURSOR, allocated);
    return status;
  }
  *cursor = allocated;
  return SVC_OK;
}

uint32_t SvcReleaseIndexCursor(uint64_t cursor) {
  void* data = nullptr;
  // Making the cursor not ready comes first and yields its record, whose key stack is a separate
  // block and must be freed before the record goes.
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_CURSOR, cursor, &data);
  if (status != SVC_OK) return status;
  SvcReleaseMemory(static_cast<_tagSYSCURSOR*>(data)->stack);
  return SvcReleaseResource(HANDLE_TYPE_CURSOR, cursor);
}

uint32_t SvcFindFirstIndexKey(uint64_t cursor, void* key, uint32_t* value) {
  return FindEnd(cursor, false, key, value);
}

uint32_t SvcFindLastIndexKey(uint64_t cursor, void* key, uint32_t* value) {
  return FindEnd(cursor, true, key, value);
}

uint32_t SvcFindNextIndexKey(uint64_t cursor, void* key, uint32_t* value) {
  return Step(cursor, true, key, value);
}

uint32_t SvcFindPreviousIndexKey(uint64_t cursor, void* key, uint32_t* value) {
  return Step(cursor, false, key, value);
}

// Positions without returning an entry, and succeeds even when the key is absent. With keys A and
// C, seeking B puts the position at C: the next step forward returns C, a step backward returns A.
// Only an empty index gives SVC_NOT_FOUND.
uint32_t SvcFindIndexSeek(uint64_t handle, const void* key) {
  if (!key) return SVC_BAD_ARGUMENT;
  CursorLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSCURSOR* cursor = lock.cursor();
  _tagSYSINDEX* index = lock.index();
  uint32_t length = 0;
  uint32_t status = PrvIndexKeyLength(index, key, &length);
  if (status != SVC_OK) return status;
  status = PrvIndexSearch(index, key);
  if (status != SVC_OK && status != SVC_NOT_FOUND) return status;
  if (index->depth == 0) return SVC_NOT_FOUND;
  const _tagSYSIDXLEVEL& leaf = index->path[index->depth - 1];
  _tagSYSIDXPAGE* page = nullptr;
  // Kept apart from status, which still tells whether the key was matched.
  uint32_t loaded = PrvIndexPage(index, leaf.page, &page);
  if (loaded != SVC_OK) return loaded;
  cursor->page = leaf.page;
  cursor->position = status == SVC_OK ? leaf.last : static_cast<int32_t>(leaf.stop);
  cursor->counter = page->counter;
  // No value counts as returned, so a forward step delivers an exact match instead of skipping it.
  // The sought key becomes the current key, because Reload searches for it if the page changes
  // first.
  cursor->lastValue = kNoValue;
  cursor->current.value = kNoValue;
  memset(cursor->current.key, 0, sizeof(cursor->current.key));
  memcpy(cursor->current.key, key, length);
  cursor->positioned = 1;
  return SVC_OK;
}

uint32_t SvcFindIndexPushPosition(uint64_t handle, uint32_t n, const _tagVariant* slots) {
  if (n > SYSIDX_CALLER_SLOTS || (n && !slots)) return SVC_BAD_ARGUMENT;
  CursorLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSCURSOR* cursor = lock.cursor();
  // A cursor without a position has nothing to save; the stack stays as it is.
  if (!cursor->positioned) return SVC_OK;
  uint32_t keyLength = 0;
  uint32_t status = PrvIndexKeyLength(lock.index(), cursor->current.key, &keyLength);
  if (status != SVC_OK) return status;
  uint32_t entrySize = SysIdxEntrySize(keyLength);
  // Rounds the record up to a multiple of 4: a 12-byte entry gives 12 + 164 + 3 = 179, cut to 176.
  uint32_t length = (entrySize + kStackFixedBytes + 3) & ~3u;
  if (cursor->used + length > cursor->capacity) {
    // The resize works on a copy of the pointer, so the cursor's stack and capacity change only
    // once it has succeeded.
    void* block = cursor->stack;
    status = SvcResizeMemory(cursor->capacity + kStackGrowth, 0, "Sup: Index Key Stack", &block);
    if (status != SVC_OK) return status;
    cursor->stack = static_cast<uint8_t*>(block);
    cursor->capacity += kStackGrowth;
  }
  uint8_t* at = cursor->stack + cursor->used;
  StackRecord record = {};
  record.length = length;
  record.page = cursor->page;
  record.position = cursor->position;
  record.counter = cursor->counter;
  record.lastValue = cursor->lastValue;
  if (n) memcpy(record.slots, slots, n * sizeof(_tagVariant));
  memcpy(at, &record, sizeof(record));
  memcpy(at + sizeof(record), &cursor->current, entrySize);
  cursor->used += length;
  return SVC_OK;
}

uint32_t SvcFindIndexPopPosition(uint64_t handle, uint32_t n, _tagVariant* slots) {
  if (n > SYSIDX_CALLER_SLOTS || (n && !slots)) return SVC_BAD_ARGUMENT;
  CursorLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSCURSOR* cursor = lock.cursor();
  // An empty stack is no error: cursor and slots are left untouched.
  if (cursor->used == 0) return SVC_OK;
  uint32_t offset = 0;
  StackRecord record;
  // Records carry only their own length, so the top one is found by walking from the bottom. With
  // lengths 176 and 180 and 356 bytes used, the walk stops at 176, as 176 + 180 reaches 356. A
  // zero length also ends it, since it would never advance.
  for (;;) {
    memcpy(&record, cursor->stack + offset, sizeof(record));
    if (record.length == 0 || offset + record.length >= cursor->used) break;
    offset += record.length;
  }
  cursor->page = record.page;
  cursor->position = record.position;
  cursor->counter = record.counter;
  cursor->lastValue = record.lastValue;
  if (n) memcpy(slots, record.slots, n * sizeof(_tagVariant));
  memset(&cursor->current, 0, sizeof(cursor->current));
  // What follows the fixed part may include rounding bytes, so the copy is capped at the size of
  // the current entry.
  memcpy(&cursor->current, cursor->stack + offset + sizeof(record),
         record.length - sizeof(record) < sizeof(cursor->current) ? record.length - sizeof(record)
                                                                  : sizeof(cursor->current));
  cursor->positioned = 1;
  // Cuts the stack at the start of the popped record; the memory stays for later pushes.
  cursor->used = offset;
  return SVC_OK;
}

// Also drops the position: a step then fails with SYSIDX_NOT_POSITIONED until a find, seek or pop
// sets a new one. The stack's memory is kept.
uint32_t SvcFindIndexClearStack(uint64_t handle) {
  CursorLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  lock.cursor()->used = 0;
  lock.cursor()->positioned = 0;
  return SVC_OK;
}
