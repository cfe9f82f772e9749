// Index files: open and close, search, insert with page splits, delete with
// page release. Pages are changed in place inside the record cache; at most
// one page pointer is held across a fetch of another page.
#include "sup/file/index_file.h"

#include <cstring>

#include "sup/file/index_internal.h"

namespace {

constexpr uint32_t kPageRecordSize = SYSIDX_PAGE_SIZE;

// Resets links, leftmost child and flags only. The used count and the change counter keep what the
// record holds, so NewRoot sets the used count itself.
void InitialisePage(_tagSYSIDXPAGE* page, uint32_t leftmost, uint32_t flags) {
  page->magic = SYSIDX_PAGE_MAGIC;
  page->prev = SYSIDX_NO_PAGE;
  page->next = SYSIDX_NO_PAGE;
  page->leftmost = leftmost;
  page->flags = flags;
}

// The root's page number is stored in the next field of record 0, and index->root is its copy in
// memory. The copy changes only after the anchor could be fetched, so a failure leaves both as
// they were.
uint32_t SetRoot(_tagSYSINDEX* index, uint32_t root) {
  _tagSYSIDXPAGE* anchor = nullptr;
  uint32_t status = PrvIndexPage(index, 0, &anchor);
  if (status != SVC_OK) return status;
  anchor->next = root;
  PrvIndexWritePage(index);
  index->root = root;
  return SVC_OK;
}

// On failure the root in memory keeps its former value.
uint32_t ReadRoot(_tagSYSINDEX* index) {
  _tagSYSIDXPAGE* anchor = nullptr;
  uint32_t status = PrvIndexPage(index, 0, &anchor);
  if (status == SVC_OK) index->root = anchor->next;
  return status;
}

// Makes the anchor page of a new index (record 0).
uint32_t CreateAnchor(_tagSYSINDEX* index) {
  uint32_t number = 0;
  uint32_t status = PrvAllocateRecord(index->file, &number);
  if (status != SVC_OK) return status;
  // The anchor is looked up by the fixed number 0, so a new file must hand out that record first.
  if (number != 0) return SYSREC_DAMAGED;
  _tagSYSIDXPAGE* anchor = nullptr;
  status = PrvIndexPage(index, 0, &anchor);
  if (status != SVC_OK) return status;
  // The next field becomes SYSIDX_NO_PAGE here, which ReadRoot later takes as an empty index.
  InitialisePage(anchor, SYSIDX_NO_PAGE, 0);
  PrvIndexWritePage(index);
  index->root = SYSIDX_NO_PAGE;
  return SVC_OK;
}

uint32_t OpenAnchor(_tagSYSINDEX* index) {
  // A page fills exactly one record, so a file with records of another size cannot be an index.
  if (index->file->header.recordSize != kPageRecordSize) return SYSREC_DAMAGED;
  _tagSYSRECCACHE* entry = nullptr;
  uint32_t status = PrvFetchRecord(index->file, 0, true, &entry);
  if (status == SVC_OK) return ReadRoot(index);
  // Only a file without records is new; any other failure is the file's.
  if (index->file->header.activeCount != 0) return status;
  return CreateAnchor(index);
}

// Makes a new root holding the pending entry above the old root.
uint32_t NewRoot(_tagSYSINDEX* index, const uint8_t* pending, uint32_t size) {
  uint32_t number = 0;
  uint32_t status = PrvAllocateRecord(index->file, &number);
  if (status != SVC_OK) return status;
  _tagSYSIDXPAGE* page = nullptr;
  status = PrvIndexPage(index, number, &page);
  if (status != SVC_OK) return status;
  // Serves two cases. In an empty index the new page is a leaf with the first key and no leftmost
  // child. After a root split it is an internal page: the old root becomes the leftmost child, and
  // the single entry leads to the page split off to its right.
  uint32_t oldRoot = index->root;
  InitialisePage(page, oldRoot, oldRoot == SYSIDX_NO_PAGE ? uint32_t{SYSIDX_LEAF} : 0u);
  memcpy(page->entries, pending, size);
  page->used = size;
  PrvIndexWritePage(index);
  return SetRoot(index, number);
}

// Splits the page of level with the pending entry inserted at its stop
// offset; the pending entry becomes the separator for the parent.
uint32_t Split(_tagSYSINDEX* index, const _tagSYSIDXLEVEL& level, uint8_t* pending,
               uint32_t* size) {
  _tagSYSIDXPAGE* page = nullptr;
  uint32_t status = PrvIndexPage(index, level.page, &page);
  if (status != SVC_OK) return status;
  // The page and the pending entry are laid out together in the work buffer, since their sum need
  // not fit a page. From here on the split reads from this copy, which later fetches do not
  // disturb.
  uint8_t* work = index->work;
  uint32_t used = page->used;
  if (level.stop > used) return SYSREC_DAMAGED;
  memcpy(work, page->entries, level.stop);
  memcpy(work + level.stop, pending, *size);
  memcpy(work + level.stop + *size, page->entries + level.stop, used - level.stop);
  uint32_t total = used + *size;
  uint32_t leaf = page->flags & SYSIDX_LEAF;
  uint32_t oldNext = page->next;

  // The left part: whole entries while the end of the one just added plus
  // its size stays below half.
  uint32_t end = 0, entrySize = 0;
  // With ten 20-byte entries, total is 200 and half is 100. The end moves through 20, 40 and 60 to
  // 80, where 80 + 20 is no longer below 100. Four entries stay on the left and the fifth is the
  // separator.
  do {
    status = PrvIndexEntrySize(index, work, total, end, &entrySize);
    if (status != SVC_OK) return status;
    end += entrySize;
  } while (end + entrySize < total / 2);
  // At least one entry must remain behind the left part to serve as separator.
  if (end >= total) return SYSREC_DAMAGED;
  uint32_t separatorSize = 0;
  status = PrvIndexEntrySize(index, work, total, end, &separatorSize);
  if (status != SVC_OK) return status;
  uint32_t separatorValue = SysIdxValueAt(work + end);

  uint32_t number = 0;
  // The new record is taken only after the entries have been checked, so a damaged page is
  // reported before anything is allocated or changed.
  status = PrvAllocateRecord(index->file, &number);
  if (status != SVC_OK) return status;

  // Fetched again, as the allocation may have used the cache and index->page must name this page
  // for the write below.
  status = PrvIndexPage(index, level.page, &page);
  if (status != SVC_OK) return status;
  memcpy(page->entries, work, end);
  memset(page->entries + end, 0, SYSIDX_ENTRY_AREA - end);
  page->used = end;
  page->flags &= SYSIDX_LEAF;
  page->next = number;
  PrvIndexWritePage(index);

  _tagSYSIDXPAGE* right = nullptr;
  status = PrvIndexPage(index, number, &right);
  if (status != SVC_OK) return status;
  // A leaf keeps the separator; an internal page hands it up.
  uint32_t start = leaf ? end : end + separatorSize;
  // In the example above, a right leaf gets 120 bytes, separator included, and a right internal
  // page gets 100.
  memcpy(right->entries, work + start, total - start);
  right->used = total - start;
  right->prev = level.page;
  right->next = oldNext;
  // The separator of an internal page leaves this level, so its child becomes the leftmost child
  // of the right page; otherwise that subtree would be lost.
  right->leftmost = leaf ? SYSIDX_NO_PAGE : separatorValue;
  right->flags = leaf;
  PrvIndexWritePage(index);

  // Without this the old right neighbour would still point back to the left page, and a backward
  // walk would miss the new one.
  if (oldNext != SYSIDX_NO_PAGE) {
    _tagSYSIDXPAGE* after = nullptr;
    status = PrvIndexPage(index, oldNext, &after);
    if (status != SVC_OK) return status;
    after->prev = number;
    PrvIndexWritePage(index);
  }
  // The separator's key goes up with its value replaced by the new page's number. Its size is
  // handed back too, because it may differ from that of the entry that caused the split.
  memcpy(pending, work + end, separatorSize);
  memcpy(pending, &number, sizeof(number));
  *size = separatorSize;
  return SVC_OK;
}

// Inserts (value, key) at the leaf of the last search, splitting upwards.
uint32_t Insert(_tagSYSINDEX* index, uint32_t value, const void* key, uint32_t keyLength) {
  // Large enough for the longest entry, because Split puts separators of other lengths into the
  // same buffer.
  uint8_t pending[sizeof(_tagSYSIDXENTRY)] = {};
  uint32_t size = SysIdxEntrySize(keyLength);
  memcpy(pending, &value, sizeof(value));
  memcpy(pending + 4, key, keyLength);
  // Follows the path of the last search from the leaf upwards, so that search must have been made
  // under the same lock with no change since. An empty index has depth 0 and goes straight to
  // NewRoot, as does a split that has passed the root.
  for (int32_t level = static_cast<int32_t>(index->depth) - 1;; --level) {
    if (level < 0) return NewRoot(index, pending, size);
    const _tagSYSIDXLEVEL& at = index->path[level];
    _tagSYSIDXPAGE* page = nullptr;
    uint32_t status = PrvIndexPage(index, at.page, &page);
    if (status != SVC_OK) return status;
    if (at.stop > page->used) return SYSREC_DAMAGED;
    // The comparison is strict: an entry that would fill the area to its last byte causes a split
    // as well.
    if (page->used + size < SYSIDX_ENTRY_AREA) {
      memmove(page->entries + at.stop + size, page->entries + at.stop, page->used - at.stop);
      memcpy(page->entries + at.stop, pending, size);
      page->used += size;
      PrvIndexWritePage(index);
      return SVC_OK;
    }
    status = Split(index, at, pending, &size);
    if (status != SVC_OK) return status;
  }
}

// Removes the entry at offset from the fetched page (-1: the leftmost
// child of an internal page).
uint32_t RemoveEntry(_tagSYSINDEX* index, _tagSYSIDXPAGE* page, int32_t offset) {
  uint32_t at = 0;
  if (offset < 0) {
    // Dropping the leftmost child moves the first entry's child into its place and removes that
    // entry, whose key only separated the two. With no entries left, the page has no children at
    // all, and Delete sees it as empty.
    if (page->used == 0) {
      page->leftmost = SYSIDX_NO_PAGE;
      return SVC_OK;
    }
    page->leftmost = SysIdxValueAt(page->entries);
  } else {
    at = static_cast<uint32_t>(offset);
  }
  uint32_t size = 0;
  uint32_t status = PrvIndexEntrySize(index, page->entries, page->used, at, &size);
  if (status != SVC_OK) return status;
  memmove(page->entries + at, page->entries + at + size, page->used - at - size);
  page->used -= size;
  // Clears the bytes freed at the end, so no remains of old entries lie behind the used part.
  memset(page->entries + page->used, 0, size);
  return SVC_OK;
}

// Unlinks an emptied page from its level and releases its record.
uint32_t DropPage(_tagSYSINDEX* index, uint32_t number, uint32_t prev, uint32_t next) {
  _tagSYSIDXPAGE* page = nullptr;
  uint32_t status = SVC_OK;
  // The neighbours are joined before the record is released, so that no link of the level leads to
  // a free record.
  if (prev != SYSIDX_NO_PAGE) {
    status = PrvIndexPage(index, prev, &page);
    if (status != SVC_OK) return status;
    page->next = next;
    PrvIndexWritePage(index);
  }
  if (next != SYSIDX_NO_PAGE) {
    status = PrvIndexPage(index, next, &page);
    if (status != SVC_OK) return status;
    page->prev = prev;
    PrvIndexWritePage(index);
  }
  return PrvReleaseRecord(index->file, number);
}

// Removes the matched entry and climbs only while pages become empty; half-empty pages are not
// merged. A separator in a parent may therefore outlast the leaf key it was copied from, and still
// divides the children correctly.
uint32_t Delete(_tagSYSINDEX* index) {
  int32_t offset = index->path[index->depth - 1].last;
  for (int32_t level = static_cast<int32_t>(index->depth) - 1; level >= 0; --level) {
    const _tagSYSIDXLEVEL& at = index->path[level];
    _tagSYSIDXPAGE* page = nullptr;
    uint32_t status = PrvIndexPage(index, at.page, &page);
    if (status == SVC_OK) status = RemoveEntry(index, page, offset);
    if (status != SVC_OK) return status;
    PrvIndexWritePage(index);
    // An internal page without entries still has a child as long as its leftmost link is set, so
    // it has to stay.
    if (page->used > 0 || page->leftmost != SYSIDX_NO_PAGE) return SVC_OK;
    // The emptied root stays allocated; the index is empty.
    if (level == 0) return SetRoot(index, SYSIDX_NO_PAGE);
    // The links are passed as values, because DropPage fetches other pages and this page pointer
    // should not be used after that.
    status = DropPage(index, at.page, page->prev, page->next);
    if (status != SVC_OK) return status;
    // In the parent, last names the entry that led to the dropped page, or -1 when it was the
    // leftmost child.
    offset = index->path[level - 1].last;
  }
  return SVC_OK;
}

}  // namespace

// Pins the index, then locks the cache list of its record file. The lock also covers what calls on
// this index share in its record: the search path, the work buffer and the page fetched last.
IndexLock::IndexLock(uint64_t handle) : handle_(handle) {
  status_ = SvcGetPointer(HANDLE_TYPE_INDEX, handle, &index_);
  if (status_ != SVC_OK) {
    index_ = nullptr;
    return;
  }
  status_ = SvcLockList(&index_->file->cache);
  if (status_ != SVC_OK) SvcPutPointer(HANDLE_TYPE_INDEX, handle_, &index_);
}

IndexLock::~IndexLock() {
  if (!index_) return;
  // Unlocked first, while the pin still holds the index whose file is used here.
  SvcUnlockList(&index_->file->cache);
  SvcPutPointer(HANDLE_TYPE_INDEX, handle_, &index_);
}

// The caller's compare function has two jobs, chosen by its first argument; with SYSIDX_LENGTH it
// writes the key's length through the second variant. The keys themselves have no length field in
// an entry.
uint32_t PrvIndexKeyLength(_tagSYSINDEX* index, const void* key, uint32_t* length) {
  *length = 0;
  _tagVariant arguments[2] = {};
  arguments[0].type = VARIANT_PTR_OBJECT;
  arguments[0].value.ptr = const_cast<void*>(key);
  arguments[1].type = VARIANT_PTR_ULONG;
  arguments[1].value.ptr = length;
  uint32_t status = index->compare(SYSIDX_LENGTH, arguments);
  if (status != SVC_OK) return status;
  return *length > SYSIDX_MAX_KEY ? SVC_BAD_ARGUMENT : SVC_OK;
}

uint32_t PrvIndexEntrySize(_tagSYSINDEX* index, const uint8_t* area, uint32_t used, uint32_t offset,
                           uint32_t* size, uint32_t* keyLength) {
  // The 4-byte value must lie inside the used part before the key behind it may be measured.
  if (offset + 4 > used) return SYSREC_DAMAGED;
  uint32_t length = 0;
  uint32_t status = PrvIndexKeyLength(index, area + offset + 4, &length);
  // An overlong key is the caller's mistake when it is passed in, but here it was read from the
  // file, so it means damage.
  if (status == SVC_BAD_ARGUMENT) return SYSREC_DAMAGED;
  if (status != SVC_OK) return status;
  *size = SysIdxEntrySize(length);
  if (keyLength) *keyLength = length;
  return offset + *size > used ? SYSREC_DAMAGED : uint32_t{SVC_OK};
}

// Fetches a page and remembers it in index->page, which PrvIndexWritePage acts on. A changed page
// must therefore be written before the next fetch, or the wrong page is marked. The check of the
// used count keeps offset loops inside the entry area.
uint32_t PrvIndexPage(_tagSYSINDEX* index, uint32_t number, _tagSYSIDXPAGE** page) {
  _tagSYSRECCACHE* entry = nullptr;
  uint32_t status = PrvFetchRecord(index->file, number, true, &entry);
  if (status != SVC_OK) return status;
  index->page = entry;
  *page = SysIdxPage(entry);
  return (*page)->used > SYSIDX_ENTRY_AREA ? SYSREC_DAMAGED : uint32_t{SVC_OK};
}

void PrvIndexWritePage(_tagSYSINDEX* index) {
  // The raised counter tells cursors on this page that their offsets may no longer hold; Reload
  // compares it.
  ++SysIdxPage(index->page)->counter;
  PrvMarkEntryDirty(index->file, index->page);
}

uint32_t PrvIndexSearch(_tagSYSINDEX* index, const void* key) {
  index->depth = 0;
  if (index->root == SYSIDX_NO_PAGE) return SVC_NOT_FOUND;
  uint32_t number = index->root;
  for (;;) {
    if (index->depth == SYSIDX_MAX_LEVELS) return SYSREC_DAMAGED;
    _tagSYSIDXPAGE* page = nullptr;
    uint32_t status = PrvIndexPage(index, number, &page);
    if (status != SVC_OK) return status;
    _tagSYSIDXLEVEL& level = index->path[index->depth++];
    // Until an entry says otherwise, the key sorts after everything on the page. With 12-byte
    // entries 10, 20 and 30, searching 25 ends with last 12 and stop 24: an insert goes to 24, a
    // descent follows the child of 20. Searching 5 leaves last at -1 with stop 0, which leads to
    // the leftmost child.
    level = {number, -1, page->used};
    bool equal = false;
    uint32_t size = 0, length = 0;
    for (uint32_t offset = 0; offset < page->used; offset += size) {
      status = PrvIndexEntrySize(index, page->entries, page->used, offset, &size, &length);
      if (status != SVC_OK) return status;
      int32_t order = 0;
      _tagVariant arguments[3] = {};
      arguments[0].type = VARIANT_PTR_OBJECT;
      arguments[0].value.ptr = const_cast<void*>(key);
      arguments[1].type = VARIANT_PTR_OBJECT;
      arguments[1].value.ptr = page->entries + offset + 4;
      arguments[2].type = VARIANT_PTR_I32;
      arguments[2].value.ptr = &order;
      status = index->compare(SYSIDX_COMPARE, arguments);
      if (status != SVC_OK) return status;
      if (order < 0) {
        level.stop = offset;
        break;
      }
      level.last = static_cast<int32_t>(offset);
      // A match on an internal page is not the result yet: the child of an equal separator holds
      // the keys from that separator on, so the descent goes there.
      if (order == 0) {
        level.stop = offset + size;
        equal = true;
        break;
      }
    }
    if (page->flags & SYSIDX_LEAF) {
      if (!equal) return SVC_NOT_FOUND;
      const uint8_t* found = page->entries + level.last;
      // The stored entry is copied out of the page, so the callers can read it without holding a
      // page pointer.
      index->search.value = SysIdxValueAt(found);
      index->searchLength = length;
      memcpy(index->search.key, found + 4, length);
      return SVC_OK;
    }
    number = level.last >= 0 ? SysIdxValueAt(page->entries + level.last) : page->leftmost;
  }
}

uint32_t SvcOpenIndexFile(uint32_t index, const char* name, const char* description, uint32_t mode,
                          uint32_t cacheKiB, SVC_INDEX_COMPARE compare, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  if (!name || !compare) return SVC_BAD_ARGUMENT;
  uint64_t allocated = 0;
  void* data = nullptr;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_INDEX, sizeof(_tagSYSINDEX), name, &allocated, &data);
  if (status != SVC_OK) return status;
  _tagSYSINDEX* idx = static_cast<_tagSYSINDEX*>(data);
  idx->compare = compare;
  idx->root = SYSIDX_NO_PAGE;
  status = SvcOpenRecordFile(index, name, description, mode, cacheKiB, kPageRecordSize,
                             &idx->recordFile);
  if (status == SVC_OK) {
    // This pin on the record file lasts as long as the index is open, which lets IndexLock use the
    // file pointer without pinning it again.
    status = SvcGetPointer(HANDLE_TYPE_RECORD, idx->recordFile, &idx->file);
    if (status != SVC_OK) idx->file = nullptr;
  }
  if (status == SVC_OK) {
    // Reading or creating the anchor goes through the record cache, so the same lock is held as in
    // later calls.
    SvcLockList(&idx->file->cache);
    status = OpenAnchor(idx);
    SvcUnlockList(&idx->file->cache);
  }
  // The index becomes usable only as the last step, when its root is known.
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_INDEX, allocated);
  if (status != SVC_OK) {
    // Undoes just the steps that were completed, newest first: the pin, the record file, then the
    // index resource.
    if (idx->file) SvcPutPointer(HANDLE_TYPE_RECORD, idx->recordFile, &idx->file);
    if (idx->recordFile) SvcCloseRecordFile(idx->recordFile);
    SvcReleaseResource(HANDLE_TYPE_INDEX, allocated);
    return status;
  }
  *handle = allocated;
  return SVC_OK;
}

uint32_t SvcCloseIndexFile(uint64_t handle) {
  void* data = nullptr;
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_INDEX, handle, &data);
  if (status != SVC_OK) return status;
  _tagSYSINDEX* idx = static_cast<_tagSYSINDEX*>(data);
  // The pin from opening is given back before the record file is closed. The index resource is
  // released even if that close fails, and its status is returned.
  SvcPutPointer(HANDLE_TYPE_RECORD, idx->recordFile, &idx->file);
  status = SvcCloseRecordFile(idx->recordFile);
  SvcReleaseResource(HANDLE_TYPE_INDEX, handle);
  return status;
}

uint32_t SvcAddKey(uint64_t handle, void* key, uint32_t* value) {
  if (!key || !value) return SVC_BAD_ARGUMENT;
  IndexLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSINDEX* idx = lock.index();
  uint32_t length = 0;
  uint32_t status = PrvIndexKeyLength(idx, key, &length);
  if (status != SVC_OK) return status;
  status = PrvIndexSearch(idx, key);
  // An existing key is not overwritten: the caller gets the stored value and key instead. The key
  // buffer needs room for the stored key, since the compare function may call keys equal whose
  // bytes differ.
  if (status == SVC_OK) {
    *value = idx->search.value;
    memcpy(key, idx->search.key, idx->searchLength);
    return SYSIDX_KEY_EXISTS;
  }
  if (status != SVC_NOT_FOUND) return status;
  // The failed search has left the path and the stop offsets that Insert works from.
  return Insert(idx, *value, key, length);
}

uint32_t SvcFindKey(uint64_t handle, void* key, uint32_t* value) {
  if (!key || !value) return SVC_BAD_ARGUMENT;
  IndexLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSINDEX* idx = lock.index();
  uint32_t length = 0;
  // Measured only to reject an overlong key before the search; the length copied back is that of
  // the stored key.
  uint32_t status = PrvIndexKeyLength(idx, key, &length);
  if (status == SVC_OK) status = PrvIndexSearch(idx, key);
  if (status != SVC_OK) return status;
  *value = idx->search.value;
  memcpy(key, idx->search.key, idx->searchLength);
  return SVC_OK;
}

uint32_t SvcDeleteKey(uint64_t handle, const void* key) {
  if (!key) return SVC_BAD_ARGUMENT;
  IndexLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  _tagSYSINDEX* idx = lock.index();
  uint32_t length = 0;
  uint32_t status = PrvIndexKeyLength(idx, key, &length);
  // The search also records the path from root to leaf, which Delete needs to remove emptied
  // pages.
  if (status == SVC_OK) status = PrvIndexSearch(idx, key);
  if (status != SVC_OK) return status;
  return Delete(idx);
}

uint32_t SvcBeginContinuousIndexMode(uint64_t handle) {
  IndexLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  return PrvBeginContinuousMode(lock.index()->file);
}

uint32_t SvcEndContinuousIndexMode(uint64_t handle) {
  IndexLock lock(handle);
  if (lock.status() != SVC_OK) return lock.status();
  uint32_t status = PrvEndContinuousMode(lock.index()->file);
  // An abandoned batch takes its root changes with it.
  uint32_t read = ReadRoot(lock.index());
  // A failure to end the batch takes precedence over a failure to read the root.
  return status != SVC_OK ? status : read;
}
