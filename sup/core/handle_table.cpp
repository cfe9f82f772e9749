/*
 * Hands out 64-bit handles for typed resources and keeps one slot per live handle in fifteen
 * tables, each with its own lock and free list. A call picks the table from the type, takes the
 * lock if the table's state admits the call, checks the handle against its slot and then acts on
 * the slot. A resource is allocated not ready, set ready, pinned and unpinned, and set not ready
 * again before it can be released. Initialisation opens the tables; the shutdown sweep reports
 * what is left and then frees the buckets.
 */
#include "sup/core/handle_table.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "sup/core/global_data.h"
#include "sup/core/machine_info.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/osd/osd_lock.h"
#include "sup/trace/trace.h"

namespace {

// One slot of a bucket. Slot 0 of each bucket is never used.
struct Slot {
  // Pins now out: SvcGetPointerEx raises it, SvcPutPointerEx lowers it, and the not-ready calls
  // look for zero.
  uint32_t referenceCount;
  uint64_t nextFree;  // handle value of the next free slot while free
  uint32_t sequence;  // 13 significant bits
  uint32_t type;
  // HANDLE_FLAG bits: ALLOCATED tells a live slot from a free one, READY admits pins, and
  // OWNS_DATA makes the release free the data block.
  uint32_t flags;
  uint32_t ownerType;
  uint64_t ownerHandle;
  void* data;
};

// One table for each value of a type's upper half, 1 to 15, so this must agree with kFirstType and
// kLastType.
const uint32_t kTableCount = 15;
const uint32_t kSlotsPerBucket = 1024;
const uint32_t kLastSlot = kSlotsPerBucket - 1;
// The bucket number has the top 9 bits of the 32-bit index, hence at most 511. With bucket 0 and
// slot 0 unused, a table holds up to 511 * 1023 = 522753 handles.
const uint32_t kLastBucket = 511;
const uint32_t kSequenceMask = 0x1FFF;
const uint32_t kFirstType = 0x10000;
const uint32_t kLastType = 0xFFFFF;

// Values of _tagSYSHTAB::initialised. While the shutdown sweep runs, work
// already in progress (unpins, the not-ready wait, releases) may finish, so
// that the sweep's wait for a handle being torn down can end.
const uint32_t kTableClosed = 0;
const uint32_t kTableOpen = 1;
const uint32_t kTableClosing = 2;

const uint32_t kNotReadyStepMs = 25;
const uint64_t kNotReadyReportMs = 180000;
const uint64_t kNotReadyLimitMs = 360000;
const uint32_t kShutdownStepMs = 250;
// One budget for all leaked not-ready handles together, not one per handle.
const uint64_t kShutdownWaitMs = 15000;

const char kUnknownDescription[] = "Sup: Unknown";

// Which table states a call accepts.
enum Access { kOpenOnly, kOpenOrClosing };

// A steady clock, so that a change of the system time neither shortens nor stretches the waits.
// Only differences between two readings mean anything.
uint64_t RealClock() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void RealPause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Atomic because one thread may replace the functions while another is in a wait loop and loads
// them on each turn.
std::atomic<SVC_WAIT_CLOCK> g_clock{RealClock};
std::atomic<SVC_WAIT_PAUSE> g_pause{RealPause};

uint64_t Now() { return g_clock.load()(); }
void Pause(uint32_t ms) { g_pause.load()(ms); }

uint32_t TypeOf(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }
uint32_t IndexOf(uint64_t handle) { return static_cast<uint32_t>(handle); }
uint32_t BucketOf(uint32_t index) { return index >> 23; }
uint32_t SlotOf(uint32_t index) { return (index >> 13) & 0x3FF; }
uint32_t SequenceOf(uint32_t index) { return index & kSequenceMask; }

// The type fills the upper 32 bits; below it come 9 bits of bucket, 10 of slot and 13 of sequence.
// Type 0x30001, bucket 1, slot 1, sequence 1 gives the index 0x800000 | 0x2000 | 1 = 0x802001 and
// the handle 0x0003000100802001.
uint64_t MakeHandle(uint32_t type, uint32_t bucket, uint32_t slot, uint32_t sequence) {
  uint32_t index = bucket << 23 | slot << 13 | (sequence & kSequenceMask);
  return static_cast<uint64_t>(type) << 32 | index;
}

bool ValidType(uint32_t type) { return type >= kFirstType && type <= kLastType; }

// The upper half of the type picks the table: 0x30001 >> 16 is 3, so entry 2. The type must have
// passed ValidType, or the subscript leaves the array.
_tagSYSHTAB* TableOf(uint32_t type) {
  return &SvcGetGlobalDataEx()->handleTables[(type >> 16) - 1];
}

// Pairs with the release store in SetTableState: a thread that reads the open state without the
// lock also sees the lock and the fields set up before it.
uint32_t TableState(const _tagSYSHTAB* table) {
  return __atomic_load_n(&table->initialised, __ATOMIC_ACQUIRE);
}

void SetTableState(_tagSYSHTAB* table, uint32_t state) {
  __atomic_store_n(&table->initialised, state, __ATOMIC_RELEASE);
}

bool Admits(uint32_t state, Access access) {
  return state == kTableOpen || (state == kTableClosing && access == kOpenOrClosing);
}

// Enters the table's lock when its state admits the call; 3 otherwise.
uint32_t LockTable(_tagSYSHTAB* table, Access access) {
  // Checked before locking, because the lock of a closed table may not have been made or may be
  // gone already.
  if (!Admits(TableState(table), access)) return SVC_NOT_INITIALISED;
  OsdLockSemaphore(&table->lock, INFINITE);
  // Checked again, because the sweep may have changed the state while this thread waited for the
  // lock.
  if (!Admits(TableState(table), access)) {
    OsdUnlockSemaphore(&table->lock);
    return SVC_NOT_INITIALISED;
  }
  return SVC_OK;
}

void UnlockTable(_tagSYSHTAB* table) { OsdUnlockSemaphore(&table->lock); }

// The type a call works on: the given one, or the handle's own when 0.
uint32_t ResolveType(uint32_t type, uint64_t handle, uint32_t* resolved) {
  // A handle may come without its type in the upper half; then the caller must name the type. When
  // both are given they must agree.
  uint32_t high = TypeOf(handle);
  if (type == 0) {
    type = high;
  } else if (high != 0 && high != type) {
    return SVC_WRONG_HANDLE_TYPE;
  }
  if (!ValidType(type)) return SVC_WRONG_HANDLE_TYPE;
  *resolved = type;
  return SVC_OK;
}

Slot* SlotAt(_tagSYSHTAB* table, uint32_t bucket, uint32_t slot) {
  return static_cast<Slot*>(table->buckets[bucket]) + slot;
}

// Under the table lock.
uint32_t FindSlot(_tagSYSHTAB* table, uint32_t type, uint64_t handle, Slot** out) {
  uint32_t index = IndexOf(handle);
  // An index up to 0x7FFFFF means bucket 0, which has no slots. This also turns away the null
  // handle.
  if (index <= 0x7FFFFF || SlotOf(index) == 0) return SVC_BAD_HANDLE;
  uint32_t bucket = BucketOf(index);
  if (bucket >= table->bucketCount || !table->buckets[bucket]) return SVC_BAD_HANDLE;
  Slot* slot = SlotAt(table, bucket, SlotOf(index));
  // The sequence changes each time the slot is given out, so an old handle to a reused slot fails
  // here: a handle with sequence 4 no longer matches once the slot has moved on to 5.
  if (!(slot->flags & HANDLE_FLAG_ALLOCATED) || slot->sequence != SequenceOf(index))
    return SVC_BAD_HANDLE;
  // Needed because all types with the same upper half share one table; a bare index given with a
  // sibling type would otherwise find the wrong kind of resource.
  if (slot->type != type) return SVC_WRONG_HANDLE_TYPE;
  *out = slot;
  return SVC_OK;
}

// Runs fn(table, slot) under the lock of the handle's table.
template <typename Fn>
uint32_t WithSlot(uint32_t type, uint64_t handle, Access access, Fn&& fn) {
  // The type parameter is a local copy, so the resolved type does not reach the caller. The lock
  // is held while fn runs, so fn must neither wait for other users of the table nor call back into
  // functions that lock it.
  uint32_t rc = ResolveType(type, handle, &type);
  if (rc != SVC_OK) return rc;
  _tagSYSHTAB* table = TableOf(type);
  rc = LockTable(table, access);
  if (rc != SVC_OK) return rc;
  Slot* slot = nullptr;
  rc = FindSlot(table, type, handle, &slot);
  if (rc == SVC_OK) rc = fn(table, slot);
  UnlockTable(table);
  return rc;
}

// The description reports show: the owned data block's, else "Sup: Unknown".
void DescribeForReport(const Slot* slot, char* out, uint32_t size) {
  // Only an owned block is asked for its description; a pointer the caller supplied need not come
  // from the memory layer.
  if ((slot->flags & HANDLE_FLAG_OWNS_DATA) && slot->data &&
      SvcGetMemoryDescription(slot->data, size, out, nullptr) == SVC_OK) {
    return;
  }
  std::strncpy(out, kUnknownDescription, size - 1);
  // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
  out[size - 1] = '\0';
}

uint32_t OwnedDataSize(const Slot* slot) {
  uint32_t size = 0;
  if ((slot->flags & HANDLE_FLAG_OWNS_DATA) && slot->data) SvcGetMemorySize(slot->data, &size);
  return size;
}

// Under the table lock: makes bucket table->bucketCount with slots 1-1023
// chained as free slots.
uint32_t AddBucket(_tagSYSHTAB* table) {
  // A further bucket would need a number that does not fit the 9 bits of the index.
  if (table->bucketCount > kLastBucket) return SVC_HANDLE_TABLE_FULL;
  void* block = nullptr;
  uint32_t rc =
      Rel_SvcAllocateMemory(kSlotsPerBucket * sizeof(Slot), 0, "Sup: Handle Bucket", &block);
  if (rc != SVC_OK) return rc;
  uint32_t bucket = table->bucketCount;
  table->buckets[bucket] = block;
  Slot* slots = static_cast<Slot*>(block);
  // The links carry type 0 and sequence 0, since only bucket and slot are read from them. The last
  // slot ends the chain with 0, which no real link can be because buckets start at 1.
  for (uint32_t i = 1; i < kLastSlot; ++i) slots[i].nextFree = MakeHandle(0, bucket, i + 1, 0);
  slots[kLastSlot].nextFree = 0;
  table->freeHead = MakeHandle(0, bucket, 1, 0);
  table->bucketCount = bucket + 1;
  return SVC_OK;
}

// Under the table lock: puts a slot back on the free list.
void ReturnSlot(_tagSYSHTAB* table, Slot* slot, uint64_t handle) {
  // The sequence is left as it is, because the next allocation raises it from there and so makes
  // the handle returned here stale.
  slot->referenceCount = 0;
  slot->type = 0;
  slot->flags = 0;
  slot->ownerType = 0;
  slot->ownerHandle = 0;
  slot->data = nullptr;
  slot->nextFree = table->freeHead;
  // The freed slot becomes the head and is the next one given out. The value may carry a type and
  // a sequence; the allocation reads only its bucket and slot.
  table->freeHead = handle;
  // Keeps the unsigned count from wrapping below zero; reaching this means that the count and the
  // slots disagree.
  if (table->allocated == 0) {
    SvcEnterDebugger();
  } else {
    --table->allocated;
  }
}

// Brings an owner into the form in which slots store and compare it. A missing type is taken from
// the handle; with neither a type nor an upper half the owner becomes 0/0, which means none. The
// handle keeps the form the caller gave it when a type is named.
uint32_t NormaliseOwner(uint32_t* ownerType, uint64_t* ownerHandle) {
  uint32_t high = TypeOf(*ownerHandle);
  if (*ownerType != 0 && high != 0 && *ownerType != high) return SVC_WRONG_HANDLE_TYPE;
  if (*ownerType == 0) {
    if (high == 0) *ownerHandle = 0;
    *ownerType = high;
  }
  return SVC_OK;
}

// Position of a walk over a table: the next slot to look at.
struct WalkPosition {
  uint32_t bucket;
  uint32_t slot;
};

WalkPosition PositionAfter(uint64_t handle) {
  uint32_t index = IndexOf(handle);
  // A zero handle, or one without a bucket, starts the walk at the first usable slot.
  if (handle == 0 || BucketOf(index) == 0) return {1, 1};
  // After slot 1023 this gives 1024, which NextSlot treats as the end of the bucket and moves on
  // to slot 1 of the next. The old handle need not be live any more, since only its place counts.
  return {BucketOf(index), SlotOf(index) + 1};
}

// Under the table lock: the next allocated slot at or after pos for which
// match(slot) holds; advances pos past it. False at the end.
template <typename Match>
bool NextSlot(_tagSYSHTAB* table, WalkPosition* pos, Match&& match, uint64_t* handle) {
  for (; pos->bucket < table->bucketCount; ++pos->bucket, pos->slot = 1) {
    if (!table->buckets[pos->bucket]) continue;
    for (; pos->slot <= kLastSlot; ++pos->slot) {
      Slot* slot = SlotAt(table, pos->bucket, pos->slot);
      if (!(slot->flags & HANDLE_FLAG_ALLOCATED) || !match(*slot)) continue;
      *handle = MakeHandle(slot->type, pos->bucket, pos->slot, slot->sequence);
      // Moved on before returning, because the return skips the loop's own step; the next call
      // would otherwise find the same slot again.
      ++pos->slot;
      return true;
    }
  }
  return false;
}

// Steps *handle within one table; sameType limits it to type.
uint32_t StepHandle(uint32_t type, uint64_t* handle, bool sameType) {
  _tagSYSHTAB* table = TableOf(type);
  uint32_t rc = LockTable(table, kOpenOnly);
  if (rc != SVC_OK) return rc;
  WalkPosition pos = PositionAfter(*handle);
  bool found = NextSlot(
      table, &pos, [&](const Slot& s) { return !sameType || s.type == type; }, handle);
  UnlockTable(table);
  if (found) return SVC_OK;
  *handle = 0;
  return SVC_END_OF_ENUM;
}

// Calls back for the table's handles (type 0: all) of the owner (0: any);
// the callback runs without the lock.
uint32_t WalkTable(_tagSYSHTAB* table, uint32_t type, uint32_t ownerType, uint64_t ownerHandle,
                   SVC_ENUM_CALLBACK callback) {
  // An owner handle of 0 matches all owners, whatever the owner type says.
  auto match = [&](const Slot& s) {
    if (type != 0 && s.type != type) return false;
    return ownerHandle == 0 || (s.ownerType == ownerType && s.ownerHandle == ownerHandle);
  };
  WalkPosition pos{1, 1};
  for (;;) {
    // The lock is taken afresh for each handle, so the callback may use or release handles. The
    // walk remembers a place rather than a handle and goes on even if the callback released the
    // last one. Handles made meanwhile are met only if their slots lie ahead.
    uint32_t rc = LockTable(table, kOpenOnly);
    if (rc != SVC_OK) return rc;
    uint64_t handle = 0;
    bool found = NextSlot(table, &pos, match, &handle);
    UnlockTable(table);
    if (!found) return SVC_OK;
    rc = callback(TypeOf(handle), handle);
    // Any result but SVC_OK stops the walk and goes to the caller unchanged.
    if (rc != SVC_OK) return rc;
  }
}

struct TypeName {
  uint32_t type;
  const char* name;
};

// Searched from the top until the row with the null name, which must stay last.
const TypeName kTypeNames[] = {
    {0x10001, "INSTANCE"},
    {0x10002, "TIMER"},
    {0x10003, "CRS"},
    {0x10004, "PROFILE"},
    {0x10005, "MODULE"},
    {0x10006, "COMPRESS"},
    {0x10009, "STREAM"},
    {0x1000A, "FAT"},
    {0x1000B, "HELP"},
    {0x1000C, "EVENT"},
    {0x1000D, "WINDOW"},
    {0x1000E, "FORM"},
    {0x1000F, "MENU"},
    {0x10010, "TEST"},
    {0x10011, "BROWSE"},
    {0x10012, "ASYNC_CONTEXT"},
    {0x10013, "MACRO"},
    {0x10014, "SHELL_CMD"},
    {0x10015, "HTTP"},
    {0x10016, "PACK"},
    {0x10017, "SIGN"},
    {0x10018, "SHA1"},
    {0x10019, "MD5"},
    {0x50001, "WORK"},
    {0x20001, "SEM"},
    {0x30001, "FILE"},
    {0x30002, "RECORD"},
    {0x30003, "INDEX"},
    {0x30004, "CURSOR"},
    {0x30005, "DISK"},
    {0x30006, "PARTITION"},
    {0x40001, "CONNECTION"},
    {0x40002, "SESSION"},
    {0x90001, "VIEW"},
    {0x90003, "DTBCUR"},
    {0x90004, "CVT_FILE"},
    {0xC0001, "ALERT"},
    {0xB0001, "REGISTERED_OBJECT"},
    {0x70001, "ODSSCAN"},
    {0x70002, "ODSOBJECT"},
    {0x70004, "ODSTSK"},
    {0xE0002, "DR6_RECOVERY_CONTEXT"},
    {0x60001, "ENTCTX"},
    {0x60002, "ENTVIEW"},
    {0xF0001, "Y_ENTOBJENUM"},
    {0xF0002, "Y_ENTJOB"},
    {0xF0003, "Y_ENTODSOBJECT"},
    {0xF0004, "Y_SYSIO"},
    {0xF0005, "Y_FILE"},
    {0xF0006, "Y_FILEENUM"},
    {0xF0007, "Y_MEMORY"},
    {0xF0009, "Y_CONNECTION"},
    {0xF000A, "Y_SIMGR"},
    {0xF000B, "Y_REMOTESHELLCOMMAND"},
    {0xF000C, "Y_PACK"},
    {0xF000D, "Y_VAMPIECESMANAGER"},
    {0xF000E, "Y_SYSOBJIMP"},
    {0xF0010, "Y_KEYVALUESTORE"},
    {0xF0011, "Y_KEYVALUEITERATOR"},
    {0xF0012, "Y_ENTPATH"},
    {0xF0013, "Y_THROUGHPUTTIMER"},
    {0xF0014, "Y_ENTDTBOBJECT"},
    {0xF0015, "Y_QWORD"},
    {0xF0016, "Y_GUID"},
    {0xF0017, "Y_DOUBLE"},
    {0xF0018, "Y_CONNECTIONTEST"},
    {0xF0019, "Y_ENTVIEW"},
    {0xF001A, "Y_ENTCONTEXT"},
    {0xF001B, "Y_THREAD"},
    {0xF001C, "Y_WMIMONITOR"},
    {0xF001D, "Y_REMOTEWMIMONITOR"},
    {0xF001E, "Y_VAMOBJECTRESERVATION"},
    {0x10001, "INSTANCE"},
    {0, nullptr},
};

}  // namespace

// Gives a handle that is not ready yet, so the caller can fill in the data before
// SvcSetResourceReady admits pins. With a size, the table allocates and owns a block and returns
// it through data. With size 0, data is an input: its pointer is stored, and the release does not
// free it.
uint32_t SvcAllocateResource(uint32_t type, uint32_t size, const char* description,
                             uint64_t* handle, void** data) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  uint32_t rc = ResolveType(type, 0, &type);
  if (rc != SVC_OK) return rc;
  _tagSYSHTAB* table = TableOf(type);
  rc = LockTable(table, kOpenOnly);
  if (rc != SVC_OK) return rc;

  // The free list is empty at the very first allocation as well, so buckets are made only when
  // needed.
  if (table->freeHead == 0) rc = AddBucket(table);
  if (rc != SVC_OK) {
    UnlockTable(table);
    return rc;
  }
  uint32_t index = IndexOf(table->freeHead);
  uint32_t bucket = BucketOf(index);
  uint32_t slotNumber = SlotOf(index);
  Slot* slot = SlotAt(table, bucket, slotNumber);
  slot->flags = HANDLE_FLAG_ALLOCATED;
  // Raised at each use of the slot and cut to 13 bits, so 8191 is followed by 0.
  slot->sequence = (slot->sequence + 1) & kSequenceMask;
  slot->referenceCount = 0;
  slot->type = type;
  slot->ownerType = 0;
  slot->ownerHandle = 0;
  slot->data = nullptr;
  uint64_t value = MakeHandle(type, bucket, slotNumber, slot->sequence);
  // Must be read before nextFree is cleared, or the rest of the free list would be lost.
  table->freeHead = slot->nextFree;
  slot->nextFree = 0;
  ++table->allocated;

  if (size > 0) {
    void* block = nullptr;
    rc = Rel_SvcAllocateMemory(size, 0, description, &block);
    if (rc != SVC_OK) {
      // Undoes the steps above, the allocated count included; only the raised sequence stays.
      ReturnSlot(table, slot, value);
      UnlockTable(table);
      return rc;
    }
    slot->data = block;
    slot->flags |= HANDLE_FLAG_OWNS_DATA;
    if (data) *data = block;
  } else {
    slot->data = data ? *data : nullptr;
  }
  UnlockTable(table);
  *handle = value;
  return SVC_OK;
}

uint32_t SvcSetResourceReady(uint32_t type, uint64_t handle) {
  return WithSlot(type, handle, kOpenOnly, [](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    if (slot->flags & HANDLE_FLAG_READY) return SVC_HANDLE_READY;
    slot->flags |= HANDLE_FLAG_READY;
    return SVC_OK;
  });
}

// Clears the ready flag first, which stops new pins, and then polls until the pins already out
// have come back. Once this returns SVC_OK the caller may tear the data down. On SVC_TIMEOUT pins
// are still out, so the data must stay.
uint32_t SvcSetResourceNotReady(uint32_t type, uint64_t handle, void** data) {
  uint32_t rc = WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    if (!(slot->flags & HANDLE_FLAG_READY)) return SVC_HANDLE_NOT_READY;
    if (data) *data = slot->data;
    slot->flags &= ~HANDLE_FLAG_READY;
    return SVC_OK;
  });
  if (rc != SVC_OK) return rc;
  // Resolved again for the message, because the handle may have come without its type.
  ResolveType(type, handle, &type);
  uint64_t fullHandle = static_cast<uint64_t>(type) << 32 | IndexOf(handle);

  // Wait without the lock so that other threads can return their pins.
  uint64_t start = Now();
  uint64_t lastReport = start;
  for (;;) {
    uint32_t count = 0;
    bool report = false;
    char description[256] = "";
    uint64_t now = Now();
    // Accepts a closing table too, so that a teardown begun before the shutdown sweep can still
    // see its pins come back.
    rc = WithSlot(type, handle, kOpenOrClosing, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
      count = slot->referenceCount;
      if (count == 0) return SVC_OK;
      if (now - lastReport >= kNotReadyReportMs) {
        report = true;
        // The description is looked up for the first report only; later reports of the same handle
        // show it empty.
        if (!(slot->flags & HANDLE_FLAG_REPORTED)) {
          slot->flags |= HANDLE_FLAG_REPORTED;
          DescribeForReport(slot, description, sizeof description);
        }
      }
      return SVC_OK;
    });
    // A handle that went away meanwhile has nobody left to wait for.
    if (rc != SVC_OK || count == 0) return SVC_OK;
    if (report) {
      Msg(CRITICAL, "Sup: Resource not put %h Desc: %s Ref: %ld", fullHandle, description, count);
      lastReport = now;
    }
    // Pins still out after the limit: the handle stays not ready and its
    // data stay alive (the shutdown report names it) rather than being
    // freed under their users.
    if (now - start >= kNotReadyLimitMs) return SVC_TIMEOUT;
    // The lock is free during the pause, so other threads can get in to return their pins.
    Pause(kNotReadyStepMs);
  }
}

// The form that does not wait: with pins out it gives SVC_HANDLE_IN_USE and leaves the handle
// ready. The data pointer is handed out in that case too.
uint32_t SvcSetResourceNotReadyEx(uint32_t type, uint64_t handle, void** data) {
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    if (!(slot->flags & HANDLE_FLAG_READY)) return SVC_HANDLE_NOT_READY;
    if (data) *data = slot->data;
    if (slot->referenceCount != 0) return SVC_HANDLE_IN_USE;
    slot->flags &= ~HANDLE_FLAG_READY;
    return SVC_OK;
  });
}

uint32_t SvcReleaseResource(uint32_t type, uint64_t handle) {
  if (handle == 0) return SVC_OK;
  void* owned = nullptr;
  uint32_t rc =
      WithSlot(type, handle, kOpenOrClosing, [&](_tagSYSHTAB* table, Slot* slot) -> uint32_t {
        // A ready handle is refused, so a caller has to go through one of the not-ready calls
        // first.
        if (slot->flags & HANDLE_FLAG_READY) return SVC_HANDLE_READY;
        // Noted before ReturnSlot clears the pointer and the flags. The block is freed after the
        // lock is dropped, which keeps the memory layer's work out of the locked stretch.
        if (slot->flags & HANDLE_FLAG_OWNS_DATA) owned = slot->data;
        ReturnSlot(table, slot, handle);
        return SVC_OK;
      });
  if (owned) Rel_SvcReleaseMemory(owned);
  return rc;
}

uint32_t SvcGetPointerEx(const char* file, uint32_t line, uint32_t type, uint64_t handle,
                         void** out) {
  if (!out) return SVC_BAD_ARGUMENT;
  *out = nullptr;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    if (!(slot->flags & HANDLE_FLAG_READY)) return SVC_HANDLE_NOT_READY;
    // The count goes up under the same lock as the ready test, so a not-ready call either sees
    // this pin or has already shut it out.
    ++slot->referenceCount;
    *out = slot->data;
    return SVC_OK;
  });
}

uint32_t SvcPutPointerEx(const char* file, uint32_t line, uint32_t type, uint64_t handle,
                         void** inout) {
  if (!inout) return SVC_BAD_ARGUMENT;
  // Neither the ready flag nor an open table is asked for: pins have to come back during a
  // teardown and during the shutdown sweep, both of which wait for that.
  return WithSlot(type, handle, kOpenOrClosing, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    // The pointer must be the one the handle holds, which catches a pin returned to the wrong
    // handle. It is cleared on success, so a second return through the same variable fails here
    // unless the handle's data is null.
    if (*inout != slot->data) return SVC_NOT_HANDLE_DATA;
    *inout = nullptr;
    if (slot->referenceCount == 0) {
      SvcEnterDebugger();
    } else {
      --slot->referenceCount;
    }
    return SVC_OK;
  });
}

uint32_t SvcSetResourceFlags(uint32_t type, uint64_t handle, uint32_t bits) {
  if (handle == 0) return SVC_OK;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    // Bits are only added; this call clears none.
    slot->flags |= bits;
    return SVC_OK;
  });
}

uint32_t SvcGetResourceFlags(uint32_t type, uint64_t handle, uint32_t* flags) {
  if (!flags) return SVC_BAD_ARGUMENT;
  *flags = 0;
  if (handle == 0) return SVC_OK;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    *flags = slot->flags;
    return SVC_OK;
  });
}

uint32_t SvcGetResourceReferenceCount(uint32_t type, uint64_t handle, uint32_t* count) {
  if (!count) return SVC_BAD_ARGUMENT;
  *count = 0;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    *count = slot->referenceCount;
    return SVC_OK;
  });
}

uint32_t SvcGetResourceInfo(uint32_t type, uint64_t handle, _tagSYSHINFO* info) {
  if (!info) return SVC_BAD_ARGUMENT;
  // Cleared before the lookup, so a failed call leaves zeros. Size and description stay empty for
  // data the table does not own.
  std::memset(info, 0, sizeof *info);
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    info->referenceCount = slot->referenceCount;
    info->type = slot->type;
    info->flags = slot->flags;
    info->ownerType = slot->ownerType;
    info->ownerHandle = slot->ownerHandle;
    if ((slot->flags & HANDLE_FLAG_OWNS_DATA) && slot->data) {
      info->dataSize = OwnedDataSize(slot);
      SvcGetMemoryDescription(slot->data, sizeof info->description, info->description, nullptr);
    }
    return SVC_OK;
  });
}

uint32_t SvcSetMonitoredResource(uint32_t type, uint64_t handle) { return SVC_NOT_INITIALISED; }

uint32_t SvcSetOwner(uint32_t type, uint64_t handle, uint32_t ownerType, uint64_t ownerHandle) {
  uint32_t rc = NormaliseOwner(&ownerType, &ownerHandle);
  if (rc != SVC_OK) return rc;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    slot->ownerType = ownerType;
    slot->ownerHandle = ownerHandle;
    return SVC_OK;
  });
}

uint32_t SvcGetOwner(uint32_t type, uint64_t handle, uint32_t* ownerType, uint64_t* ownerHandle) {
  if (ownerType) *ownerType = 0;
  if (ownerHandle) *ownerHandle = 0;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    if (ownerType) *ownerType = slot->ownerType;
    if (ownerHandle) *ownerHandle = slot->ownerHandle;
    return SVC_OK;
  });
}

// SVC_OK means that both the owner type and the owner handle match the stored pair. A different
// owner gives SVC_BAD_ARGUMENT, while a stale handle gives the lookup's own error.
uint32_t SvcCheckOwner(uint32_t type, uint64_t handle, uint32_t ownerType, uint64_t ownerHandle) {
  uint32_t rc = NormaliseOwner(&ownerType, &ownerHandle);
  if (rc != SVC_OK) return rc;
  return WithSlot(type, handle, kOpenOnly, [&](_tagSYSHTAB*, Slot* slot) -> uint32_t {
    bool same = slot->ownerType == ownerType && slot->ownerHandle == ownerHandle;
    return same ? SVC_OK : SVC_BAD_ARGUMENT;
  });
}

// Start with a handle of 0 and a type, then pass each result back in. The end is SVC_END_OF_ENUM
// with the handle set to 0, so one more call with the type starts again.
uint32_t SvcGetNextResource(uint32_t type, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  uint32_t rc = ResolveType(type, *handle, &type);
  if (rc != SVC_OK) return rc;
  return StepHandle(type, handle, true);
}

uint32_t SvcGetNextResourceInGroup(uint32_t type, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  uint32_t high = TypeOf(*handle);
  if (type == 0) type = high;
  // Only the upper halves must agree: a handle of type 0x30001 may be stepped with type 0x30005,
  // since both live in the same table.
  if (!ValidType(type) || (high != 0 && high >> 16 != type >> 16)) return SVC_WRONG_HANDLE_TYPE;
  return StepHandle(type, handle, false);
}

uint32_t SvcEnumResourcesEx(uint32_t type, uint32_t ownerType, uint64_t ownerHandle,
                            SVC_ENUM_CALLBACK callback) {
  if (!callback) return SVC_BAD_ARGUMENT;
  uint32_t rc = NormaliseOwner(&ownerType, &ownerHandle);
  if (rc != SVC_OK) return rc;
  if (type != 0) {
    if (!ValidType(type)) return SVC_WRONG_HANDLE_TYPE;
    return WalkTable(TableOf(type), type, ownerType, ownerHandle, callback);
  }
  _tagSYSHTAB* tables = SvcGetGlobalDataEx()->handleTables;
  for (uint32_t i = 0; i < kTableCount; ++i) {
    rc = WalkTable(&tables[i], 0, ownerType, ownerHandle, callback);
    // A table that is not open is passed over. A callback that returns SVC_END_OF_ENUM ends just
    // its own table here, whereas in the walk for a single type above that code goes back to the
    // caller.
    if (rc == SVC_NOT_INITIALISED || rc == SVC_END_OF_ENUM) continue;
    if (rc != SVC_OK) return rc;
  }
  return SVC_OK;
}

uint32_t SvcEnumResources(uint32_t type, SVC_ENUM_CALLBACK callback) {
  return SvcEnumResourcesEx(type, 0, 0, callback);
}

uint32_t SvcGetTotalAllocatedResourceCount(uint32_t* count) {
  if (!count) return SVC_BAD_ARGUMENT;
  *count = 0;
  _tagSYSHTAB* tables = SvcGetGlobalDataEx()->handleTables;
  for (uint32_t i = 0; i < kTableCount; ++i) {
    // Tables that are not open add nothing and do not make the call fail. Each table is locked in
    // turn, so the sum is no snapshot of one moment.
    if (LockTable(&tables[i], kOpenOnly) != SVC_OK) continue;
    *count += tables[i].allocated;
    UnlockTable(&tables[i]);
  }
  return SVC_OK;
}

uint32_t SvcGetResourceCountOfTypeEx(uint32_t type, uint32_t* count, uint64_t* bytes) {
  if (count) *count = 0;
  if (bytes) *bytes = 0;
  if (!ValidType(type)) return SVC_WRONG_HANDLE_TYPE;
  _tagSYSHTAB* table = TableOf(type);
  uint32_t rc = LockTable(table, kOpenOnly);
  if (rc != SVC_OK) return rc;
  uint32_t n = 0;
  uint64_t sum = 0;
  WalkPosition pos{1, 1};
  uint64_t handle = 0;
  auto match = [&](const Slot& s) {
    // The matcher also does the adding. That works because one walk under one lock shows it each
    // allocated slot exactly once.
    if (s.type == type) sum += OwnedDataSize(&s);
    return s.type == type;
  };
  while (NextSlot(table, &pos, match, &handle)) ++n;
  UnlockTable(table);
  if (count) *count = n;
  if (bytes) *bytes = sum;
  return SVC_OK;
}

uint32_t SvcGetResourceCountOfType(uint32_t type, uint32_t* count) {
  return SvcGetResourceCountOfTypeEx(type, count, nullptr);
}

const char* SvcGetResourceTypeName(uint32_t type) {
  for (const TypeName* row = kTypeNames; row->name; ++row) {
    if (row->type == type) return row->name;
  }
  return "UNKNOWN";
}

uint32_t PrvInitHandleTables() {
  _tagSYSHTAB* tables = SvcGetGlobalDataEx()->handleTables;
  for (uint32_t i = 0; i < kTableCount; ++i) {
    _tagSYSHTAB* table = &tables[i];
    std::memset(table->buckets, 0, sizeof table->buckets);
    table->allocated = 0;
    table->freeHead = 0;
    // Counts the unused bucket 0, so the first bucket made gets number 1 and no index falls below
    // 0x800000.
    table->bucketCount = 1;
    std::memset(&table->lock, 0, sizeof table->lock);
    table->lock.kind = SYSSEM_LOCK;
    uint32_t rc = OsdAllocateSemaphore(&table->lock);
    if (rc != SVC_OK) {
      // Takes down the tables already opened; the ones not reached are skipped there by their
      // lock's initialised field.
      PrvDeinitHandleTables();
      return rc;
    }
    // Opened last, since from here on other threads may take the lock.
    SetTableState(table, kTableOpen);
  }
  return SVC_OK;
}

uint32_t PrvDeinitHandleTables() {
  _tagSYSHTAB* tables = SvcGetGlobalDataEx()->handleTables;
  // Set once before the loop, so all tables draw on the same 15 seconds.
  const uint64_t deadline = Now() + kShutdownWaitMs;
  for (uint32_t i = 0; i < kTableCount; ++i) {
    _tagSYSHTAB* table = &tables[i];
    if (!table->lock.initialised) continue;
    OsdLockSemaphore(&table->lock, INFINITE);
    // From here new allocations and pins are refused, while unpins and releases still get in.
    SetTableState(table, kTableClosing);
    for (uint32_t bucket = 1; bucket < table->bucketCount; ++bucket) {
      if (!table->buckets[bucket]) continue;
      for (uint32_t number = 1; number <= kLastSlot; ++number) {
        Slot* slot = SlotAt(table, bucket, number);
        if (!(slot->flags & HANDLE_FLAG_ALLOCATED)) continue;
        char description[256];
        DescribeForReport(slot, description, sizeof description);
        // Copied while the lock is held, because the slot may be released as soon as it is dropped
        // for the message.
        uint32_t type = slot->type;
        uint32_t count = slot->referenceCount;
        uint32_t sequence = slot->sequence;
        UnlockTable(table);
        Msg(RESOURCE, "Sup: The handle '%s' (Type %8.8lx) was not released (referenced %d times)",
            description, type, count);
        // Give a teardown in progress on another thread the time to finish.
        while (Now() < deadline) {
          OsdLockSemaphore(&table->lock, INFINITE);
          // Waits only while the same handle is still allocated and not ready, the state of a
          // resource being torn down. A handle left ready has nobody finishing it and is passed at
          // once. The slot pointer stays good without the lock, since buckets are freed only after
          // this sweep.
          bool waiting = (slot->flags & HANDLE_FLAG_ALLOCATED) && slot->sequence == sequence &&
                         !(slot->flags & HANDLE_FLAG_READY);
          UnlockTable(table);
          if (!waiting) break;
          Pause(kShutdownStepMs);
        }
        OsdLockSemaphore(&table->lock, INFINITE);
      }
    }
    // Closed before the buckets go, so a thread that waited for the lock fails its second state
    // check instead of reading freed slots.
    SetTableState(table, kTableClosed);
    for (uint32_t bucket = 1; bucket < table->bucketCount; ++bucket) {
      Rel_SvcReleaseMemory(table->buckets[bucket]);
      table->buckets[bucket] = nullptr;
    }
    table->bucketCount = 0;
    table->freeHead = 0;
    table->allocated = 0;
    UnlockTable(table);
    OsdReleaseSemaphore(&table->lock);
  }
  return SVC_OK;
}

// Null puts the real function back, for each of the two on its own. A replacement pause should
// move a replacement clock forward, or the timed waits never reach their limits.
void PrvSetHandleWaitClock(SVC_WAIT_CLOCK clock, SVC_WAIT_PAUSE pause) {
  g_clock.store(clock ? clock : RealClock);
  g_pause.store(pause ? pause : RealPause);
}
