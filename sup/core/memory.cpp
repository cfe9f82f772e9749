/*
 * Wraps OS memory in tracked blocks and links the live ones into a list in the global record.
 * Allocate lays out header, texts, user data and guard word in one piece; later calls hold just
 * the user pointer and get back to the header through LookUpHeader. Release claims a block by
 * clearing its guard, then unlinks and frees it, and Resize combines Allocate, a copy and Release.
 * The memory list lock covers the list and the live and peak totals, while the error counters are
 * atomic. PrvInitMemoryList creates that lock, and PrvDeinitMemoryList drains the list before
 * deleting it.
 */
#include "sup/core/memory.h"

#include <cstring>

#include "sup/core/global_data.h"
#include "sup/core/list.h"
#include "sup/core/machine_info.h"
#include "sup/core/qword.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/osd/osd_memory.h"
#include "sup/text/runtime_number.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kUnknownDescription[] = "Sup: Unknown";
// The texts follow the fixed fields; a pointer to the header is the last
// word in front of the user data.
const uint32_t kFixedHeader = sizeof(_tagSYSMEM_HDR);
const uint32_t kBackPointer = sizeof(_tagSYSMEM_HDR*);
const uint32_t kEndGuard = sizeof(uint32_t);

_tagSYSGLB* Global() { return SvcGetGlobalDataEx(); }

// Before Basic Services creates the lock (and after it deletes it) the
// process has a single thread; the lock calls then fail harmlessly.
void LockMemoryList() { OsdLockSemaphore(&Global()->memoryLock, INFINITE); }
void UnlockMemoryList() { OsdUnlockSemaphore(&Global()->memoryLock); }

// The result points into path, so nothing is allocated. Both separators count and the later one
// wins: a\b/c.cpp gives c.cpp, and a path without a separator is returned whole.
const char* LastComponent(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  const char* last = !slash || (backslash && backslash > slash) ? backslash : slash;
  return last ? last + 1 : path;
}

// Bytes a text takes in the header: 12 characters and the NUL are 13, rounded up to 16. Allocate
// places the file name by this rule and FileNameOf finds it again by the same rule, so the two
// must stay in step.
uint32_t PaddedSize(size_t length) {
  uint32_t size = static_cast<uint32_t>(length + 1);
  SvcAlign32(&size);
  return size;
}

uint32_t PaddedTextSize(const char* text) { return PaddedSize(strlen(text)); }

char* DescriptionOf(_tagSYSMEM_HDR* header) {
  return reinterpret_cast<char*>(header) + kFixedHeader;
}

char* FileNameOf(_tagSYSMEM_HDR* header) {
  char* description = DescriptionOf(header);
  return description + PaddedTextSize(description);
}

// Finds the header of a user pointer. The probe may read a block that was
// released already: its cleared guard is how a second release is told apart,
// so the address sanitizer must not stop the read.
__attribute__((no_sanitize("address"))) _tagSYSMEM_HDR* LookUpHeader(const void* pointer) {
  _tagSYSMEM_HDR* header = nullptr;
  __builtin_memcpy(&header, static_cast<const char*>(pointer) - kBackPointer, sizeof header);
  // A pointer that did not come from Allocate can have anything in front of it, so null and
  // misaligned values are refused before the guard is read through them.
  if (!header || reinterpret_cast<uintptr_t>(header) % alignof(_tagSYSMEM_HDR) != 0) return nullptr;
  if (*reinterpret_cast<volatile uint32_t*>(&header->guard) != SVC_MEMORY_GUARD) return nullptr;
  return header;
}

// Only one of several racing releases of a block may win.
bool ClaimGuard(_tagSYSMEM_HDR* header) {
  // The swap from SVC_MEMORY_GUARD to 0 succeeds for one caller; a later one finds 0 and gets
  // false, so the block is unlinked and freed once.
  uint32_t expected = SVC_MEMORY_GUARD;
  return __atomic_compare_exchange_n(&header->guard, &expected, 0, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED);
}

// Takes a block out of the totals. Under the memory list lock.
void DropFromTotalsLocked(const _tagSYSMEM_HDR* header) {
  _tagSYSGLB* g = Global();
  // Both totals stop at 0 instead of wrapping to a huge unsigned value.
  if (g->memoryLiveCount > 0) --g->memoryLiveCount;
  g->memoryLiveBytes =
      g->memoryLiveBytes > header->alignedSize ? g->memoryLiveBytes - header->alignedSize : 0;
}

uint32_t Allocate(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                  const char* description, void** out) {
  _tagSYSGLB* g = Global();
  const char* fileName = LastComponent(file);
  if (!description) description = kUnknownDescription;
  *out = nullptr;

  uint32_t alignment = 0;
  OsdGetMemoryAlignment(size, flags, &alignment);
  // A size that cannot be rounded up within 32 bits is more than any OS
  // gives; rounding would wrap to a block smaller than asked for.
  if (size > UINT32_MAX - (alignment - 1)) {
    SvcAtomicInc(&g->memoryAllocErrors);
    return SVC_OUT_OF_MEMORY;
  }
  size_t descriptionLength = strlen(description);
  size_t fileNameLength = strlen(fileName);
  uint32_t descriptionSize = PaddedSize(descriptionLength);
  uint32_t fileNameSize = PaddedSize(fileNameLength);
  // With 8-byte pointers, alignment 8, size 10, no description and no file, this is 56 + 16 + 4 +
  // 8 = 84, rounded to 88. The data then takes 16 and the guard 8, 112 bytes in all. Rounding the
  // header keeps the user data aligned whenever the OS block is; the padding falls in front of the
  // back pointer, which is placed relative to user.
  uint32_t headerSize = kFixedHeader + descriptionSize + fileNameSize + kBackPointer;
  SvcAlignN(alignment, &headerSize);
  uint32_t guardSize = kEndGuard;
  SvcAlignN(alignment, &guardSize);
  uint32_t alignedSize = size;
  SvcAlignN(alignment, &alignedSize);

  void* raw = nullptr;
  // Added up in size_t, so on a 64-bit build parts that together pass 4 GiB do not wrap.
  size_t total = static_cast<size_t>(headerSize) + guardSize + alignedSize;
  uint32_t status = OsdAllocateMemory(total, flags, &raw);
  if (status != SVC_OK) {
    SvcAtomicInc(&g->memoryAllocErrors);
    return status;
  }

  char* base = static_cast<char*>(raw);
  memset(base, 0, headerSize);  // terminates and pads the texts, also without zero-fill
  auto* header = reinterpret_cast<_tagSYSMEM_HDR*>(base);
  char* user = base + headerSize;
  header->guard = SVC_MEMORY_GUARD;
  // The guard follows the rounded size, not the requested one: for size 10 with alignment 8 it is
  // at user + 16.
  header->endGuard = reinterpret_cast<uint32_t*>(user + alignedSize);
  header->requestedSize = size;
  header->flags = flags;
  header->alignedSize = alignedSize;
  header->line = line;
  // Both texts are copied without their NUL, because the cleared header already supplies it.
  memcpy(DescriptionOf(header), description, descriptionLength);
  memcpy(DescriptionOf(header) + descriptionSize, fileName, fileNameLength);
  *header->endGuard = SVC_MEMORY_GUARD;
  *reinterpret_cast<_tagSYSMEM_HDR**>(user - kBackPointer) = header;
  header->user = user;  // before listing: list walkers may read it

  // The link and the totals change under one hold of the lock, so they move together for other
  // holders. The peaks are raised here because this is the one place where the totals grow.
  LockMemoryList();
  SvcAddItemToEndOfLockedList(&g->memoryList, reinterpret_cast<_tagSYSITEM*>(header));
  if (++g->memoryLiveCount > g->memoryPeakCount) g->memoryPeakCount = g->memoryLiveCount;
  g->memoryLiveBytes += alignedSize;
  if (g->memoryLiveBytes > g->memoryPeakBytes) g->memoryPeakBytes = g->memoryLiveBytes;
  UnlockMemoryList();

  *out = user;
  return SVC_OK;
}

uint32_t Release(void* pointer) {
  if (!pointer) return SVC_OK;
  _tagSYSMEM_HDR* header = LookUpHeader(pointer);
  // The claim comes before the list lock, so the loser of a race stops here, is counted as a
  // release error and does not touch the list.
  if (!header || !ClaimGuard(header)) {
    SvcAtomicInc(&Global()->memoryReleaseErrors);
    return SVC_NOT_TRACKED;
  }
  if (*header->endGuard != SVC_MEMORY_GUARD) SvcEnterDebugger();  // overrun; release anyway
  LockMemoryList();
  DropFromTotalsLocked(header);
  SvcRemoveItemFromLockedList(&Global()->memoryList, reinterpret_cast<_tagSYSITEM*>(header));
  UnlockMemoryList();
  // The header sits at the start of the OS block, so its address is the one to hand back, with the
  // flags the block was allocated with.
  OsdReleaseMemory(header->flags, header);
  return SVC_OK;
}

// Keeps the block when it fits, otherwise moves the content to a fresh one. *inout changes only
// after the new allocation has succeeded, so a failure leaves the caller its old data. After a
// move, other copies of the old pointer are stale.
uint32_t Resize(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                const char* description, void** inout, bool expand) {
  void* old = *inout;
  _tagSYSMEM_HDR* header = nullptr;
  uint32_t oldSize = 0;
  if (old) {
    header = LookUpHeader(old);
    if (!header) {
      SvcAtomicInc(&Global()->memoryAllocErrors);
      return SVC_NOT_TRACKED;
    }
    oldSize = header->alignedSize;
  }
  uint32_t alignment = 0;
  OsdGetMemoryAlignment(size, flags, &alignment);
  // Rounded in 64 bits, so a size near 4 GiB cannot wrap to a small value and pass as fitting;
  // Allocate refuses it later. The mask needs a power of two: size 13 with alignment 8 gives (13 +
  // 7) & ~7 = 16.
  uint64_t newSize = (static_cast<uint64_t>(size) + alignment - 1) & ~uint64_t{alignment - 1};
  // For an old block of 16 aligned bytes, size 13 rounds to 16 and both modes keep it; size 5
  // rounds to 8, which expand keeps and resize moves. Size 0 makes resize take a new block, while
  // expand keeps the old one. A kept block also keeps its description, flags and line.
  if (header && ((newSize != 0 && newSize == oldSize) || (expand && oldSize >= newSize))) {
    header->requestedSize = size;
    return SVC_OK;
  }
  void* fresh = nullptr;
  uint32_t status = Allocate(file, line, size, flags, description, &fresh);
  if (status != SVC_OK) return status;
  if (old) {
    // oldSize is the aligned size, so bytes in the rounding slack move too. Growing from 16 to 40
    // copies 16 bytes; the rest is zero unless SVC_MEMORY_NO_ZERO was given. The copy must come
    // before the release, which frees the source.
    memcpy(fresh, old, oldSize < size ? oldSize : size);
    Release(old);
  }
  *inout = fresh;
  return SVC_OK;
}

}  // namespace

uint32_t Rel_SvcAllocateMemory(uint32_t size, uint32_t flags, const char* description, void** out) {
  return Allocate(nullptr, 0, size, flags, description, out);
}

uint32_t Dbg_SvcAllocateMemory(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                               const char* description, void** out) {
  return Allocate(file, line, size, flags, description, out);
}

uint32_t Rel_SvcResizeMemory(uint32_t size, uint32_t flags, const char* description, void** inout) {
  return Resize(nullptr, 0, size, flags, description, inout, false);
}

uint32_t Dbg_SvcResizeMemory(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                             const char* description, void** inout) {
  return Resize(file, line, size, flags, description, inout, false);
}

uint32_t Rel_SvcExpandMemory(uint32_t size, uint32_t flags, const char* description, void** inout) {
  return Resize(nullptr, 0, size, flags, description, inout, true);
}

uint32_t Dbg_SvcExpandMemory(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                             const char* description, void** inout) {
  return Resize(file, line, size, flags, description, inout, true);
}

uint32_t Rel_SvcReleaseMemory(void* pointer) { return Release(pointer); }

uint32_t Dbg_SvcReleaseMemory(void* pointer) { return Release(pointer); }

uint32_t SvcGetMemorySizeEx(const void* pointer, uint32_t which, uint32_t* size) {
  *size = 0;
  if (!pointer) return SVC_OK;
  _tagSYSMEM_HDR* header = LookUpHeader(pointer);
  // A refused pointer leaves *size at the 0 stored above.
  if (!header) return SVC_NOT_TRACKED;
  *size = which ? header->requestedSize : header->alignedSize;
  return SVC_OK;
}

uint32_t SvcGetMemorySize(const void* pointer, uint32_t* size) {
  return SvcGetMemorySizeEx(pointer, 1, size);
}

uint32_t SvcGetMemoryDescription(const void* pointer, uint32_t bufferSize, char* buffer,
                                 uint32_t* size) {
  if (!pointer) return SVC_OK;
  _tagSYSMEM_HDR* header = LookUpHeader(pointer);
  if (!header) return SVC_NOT_TRACKED;
  LockMemoryList();
  if (buffer) Utf8ncpy(buffer, DescriptionOf(header), bufferSize);
  if (size) *size = header->alignedSize;
  UnlockMemoryList();
  return SVC_OK;
}

uint32_t SvcDuplicateMemory(const void* pointer, void** out) {
  *out = nullptr;
  if (!pointer) return SVC_OK;
  _tagSYSMEM_HDR* header = LookUpHeader(pointer);
  if (!header) return SVC_NOT_TRACKED;
  // Flags 0 put the copy on the C heap even when the source is page memory. The copy's requested
  // size is the source's aligned size, so a source of 10 bytes with alignment 8 gives a copy that
  // reports 16.
  uint32_t status = Allocate(nullptr, 0, header->alignedSize, 0, DescriptionOf(header), out);
  if (status != SVC_OK) return status;
  memcpy(*out, pointer, header->alignedSize);
  return SVC_OK;
}

uint32_t SvcCheckHeap() { return SVC_OK; }

uint32_t PrvInitMemoryList() { return PrvInitializeSemaphore(SYSSEM_LOCK, &Global()->memoryLock); }

uint32_t PrvDeinitMemoryList() {
  _tagSYSGLB* g = Global();
  // Takes one block per turn and leaves the lock between turns; the loop ends when the list yields
  // no further item.
  for (;;) {
    _tagSYSITEM* item = nullptr;
    LockMemoryList();
    uint32_t status = SvcGetItemFromLockedList(&g->memoryList, &item);
    auto* header = reinterpret_cast<_tagSYSMEM_HDR*>(item);
    if (status == SVC_OK) {
      // With the guard cleared, a release of this pointer during the trace below fails the guard
      // check instead of freeing the block a second time.
      header->guard = 0;
      DropFromTotalsLocked(header);
    }
    UnlockMemoryList();
    if (status != SVC_OK) break;
    // Traced with the lock left: the trace may allocate and release memory.
    if (header->line != 0)
      Msg(RESOURCE,
          "Sup: The memory block '%s' of %ld bytes was not released (allocated in %s, line %ld)",
          DescriptionOf(header), header->alignedSize, FileNameOf(header), header->line);
    else
      Msg(RESOURCE, "Sup: The memory block '%s' of %ld bytes was not released",
          DescriptionOf(header), header->alignedSize);
    // Freed last, because the description and file name in the report are read from the block
    // itself.
    OsdReleaseMemory(header->flags, header);
  }
  return PrvDeleteSemaphore(&g->memoryLock);
}

// A block adds at most one to matching, even if its description is listed twice, because the inner
// loop stops at the first equal text. A null list still counts the live blocks.
void PrvCountMemoryBlocks(const char* const* descriptions, uint32_t* live, uint32_t* matching) {
  uint32_t total = 0, found = 0;
  LockMemoryList();
  for (auto* item = reinterpret_cast<_tagSYSMEM_HDR*>(Global()->memoryList.first); item;
       item = item->next) {
    ++total;
    for (const char* const* d = descriptions; d && *d; ++d)
      if (strcmp(DescriptionOf(item), *d) == 0) {
        ++found;
        break;
      }
  }
  UnlockMemoryList();
  if (live) *live = total;
  if (matching) *matching = found;
}
