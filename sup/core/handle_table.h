// The typed handle table: every object of the function layer lives behind a
// 64-bit handle whose low word packs bucket (bits 23-31), slot (bits 13-22)
// and a 13-bit sequence, and whose high word is the handle's type
// (group << 16 | index, groups 1-15, one table per group).
//
// Every call that takes (type, handle) finds the table from the type, or
// from the handle's high word when type is 0. Status codes every caller must
// expect: 3 table not initialised, 4 unknown or stale handle, 5 wrong type
// (or a type outside 0x10000-0xFFFFF). Each table has its own lock, held only
// for the slot access; no call here holds it when it returns.
#pragma once

#include "sup/core/sup_types.h"

typedef uint32_t HANDLE_TYPE;

// Types of the runtime's own objects.
enum : uint32_t {
  HANDLE_TYPE_INSTANCE = 0x10001,
  HANDLE_TYPE_TIMER = 0x10002,
  HANDLE_TYPE_PROFILE = 0x10004,
  HANDLE_TYPE_MODULE = 0x10005,
  HANDLE_TYPE_EVENT = 0x1000C,
  HANDLE_TYPE_MACRO = 0x10013,
  HANDLE_TYPE_SEM = 0x20001,
  HANDLE_TYPE_FILE = 0x30001,
  HANDLE_TYPE_RECORD = 0x30002,
  HANDLE_TYPE_INDEX = 0x30003,
  HANDLE_TYPE_CURSOR = 0x30004,
  HANDLE_TYPE_CONNECTION = 0x40001,
  HANDLE_TYPE_WORK = 0x50001,
};

// Slot flags; bits from 4 up belong to the owner of the type.
enum : uint32_t {
  HANDLE_FLAG_ALLOCATED = 0x1,
  HANDLE_FLAG_READY = 0x2,
  HANDLE_FLAG_OWNS_DATA = 0x4,  // the data block was allocated with the handle
  HANDLE_FLAG_REPORTED = 0x8,   // description already fetched for a not-put report
};

enum : uint32_t { SVC_HANDLE_IN_USE = 83, SVC_NOT_HANDLE_DATA = 10 };

// What SvcGetResourceInfo reports of one handle.
struct _tagSYSHINFO {
  uint32_t referenceCount;
  uint32_t type;
  uint32_t flags;
  uint32_t ownerType;
  uint64_t ownerHandle;
  uint32_t dataSize;      // requested size of an owned data block, else 0
  char description[256];  // the owned data block's description, else empty
};
static_assert(offsetof(_tagSYSHINFO, ownerHandle) == 16, "owner handle at 16");
static_assert(offsetof(_tagSYSHINFO, dataSize) == 24, "data size at 24");
static_assert(offsetof(_tagSYSHINFO, description) == 28, "description at 28");

// Enumeration callback: a non-zero result stops the walk.
typedef uint32_t (*SVC_ENUM_CALLBACK)(uint32_t type, uint64_t handle);

// Allocates a handle, not ready, reference count 0, no owner. With size > 0
// a zero-filled tracked block of that size ("description") becomes its data
// and is stored in *data; with size 0 the handle takes *data (data may be
// null: no data). *handle is 0 on failure. 6 table full, 14 out of memory.
SVCAPI uint32_t SvcAllocateResource(uint32_t type, uint32_t size, const char* description,
                                    uint64_t* handle, void** data);
// Makes the handle pinnable; 7 when it is ready already.
SVCAPI uint32_t SvcSetResourceReady(uint32_t type, uint64_t handle);
// Stops new pins (they get 8) and waits until every pin is returned, for at
// most 360000 ms: then 216, and the handle stays not ready with its pins
// (its data are not freed under their users). Stores the data pointer in
// *data when data is not null. 8 when the handle is not ready. Must not be
// called while the caller itself holds a pin of the handle.
SVCAPI uint32_t SvcSetResourceNotReady(uint32_t type, uint64_t handle, void** data);
// Non-waiting form: 83 (handle left ready) while pinned; 8 when not ready.
SVCAPI uint32_t SvcSetResourceNotReadyEx(uint32_t type, uint64_t handle, void** data);
// Frees the handle (and an owned data block). 0 for the null handle; 7 while
// ready.
SVCAPI uint32_t SvcReleaseResource(uint32_t type, uint64_t handle);

// Pins a ready handle and stores its data pointer in *out; 8 when not ready.
// The source position is for the debug build only.
SVCAPI uint32_t SvcGetPointerEx(const char* file, uint32_t line, uint32_t type, uint64_t handle,
                                void** out);
// Returns a pin: *inout must be the handle's data pointer (else 10, nothing
// changed); it is set to null.
SVCAPI uint32_t SvcPutPointerEx(const char* file, uint32_t line, uint32_t type, uint64_t handle,
                                void** inout);
#define SvcGetPointer(type, handle, out) \
  SvcGetPointerEx(__FILE__, __LINE__, (type), (handle), reinterpret_cast<void**>(out))
#define SvcPutPointer(type, handle, inout) \
  SvcPutPointerEx(__FILE__, __LINE__, (type), (handle), reinterpret_cast<void**>(inout))

// ORs bits into the flags / reads them (*flags cleared first). The null
// handle returns 0 and does nothing.
SVCAPI uint32_t SvcSetResourceFlags(uint32_t type, uint64_t handle, uint32_t bits);
SVCAPI uint32_t SvcGetResourceFlags(uint32_t type, uint64_t handle, uint32_t* flags);
SVCAPI uint32_t SvcGetResourceReferenceCount(uint32_t type, uint64_t handle, uint32_t* count);
SVCAPI uint32_t SvcGetResourceInfo(uint32_t type, uint64_t handle, _tagSYSHINFO* info);
// Not supported: always 3.
SVCAPI uint32_t SvcSetMonitoredResource(uint32_t type, uint64_t handle);

// Owners. The owner is normalised first: owner type 0 takes the owner
// handle's high word; a non-zero owner type that differs from a non-zero
// high word gives 5; both zero means no owner. SvcCheckOwner: 0 when the
// recorded owner equals the normalised one, else 36.
SVCAPI uint32_t SvcSetOwner(uint32_t type, uint64_t handle, uint32_t ownerType,
                            uint64_t ownerHandle);
SVCAPI uint32_t SvcGetOwner(uint32_t type, uint64_t handle, uint32_t* ownerType,
                            uint64_t* ownerHandle);
SVCAPI uint32_t SvcCheckOwner(uint32_t type, uint64_t handle, uint32_t ownerType,
                              uint64_t ownerHandle);

// Steps *handle to the next allocated handle (ready or not) of exactly that
// type / of any type of the type's group, in bucket and slot order. Start
// with 0; 2 and *handle = 0 after the last.
SVCAPI uint32_t SvcGetNextResource(uint32_t type, uint64_t* handle);
SVCAPI uint32_t SvcGetNextResourceInGroup(uint32_t type, uint64_t* handle);
// Calls callback for every allocated handle of the type (0: every type of all
// tables), restricted to one owner when ownerHandle is not 0. The callback
// runs without the table lock and may release the handle it is given. Its
// first non-zero result ends the walk and is returned; over all tables a 2
// ends only the current table.
SVCAPI uint32_t SvcEnumResourcesEx(uint32_t type, uint32_t ownerType, uint64_t ownerHandle,
                                   SVC_ENUM_CALLBACK callback);
SVCAPI uint32_t SvcEnumResources(uint32_t type, SVC_ENUM_CALLBACK callback);

// Counts: all live handles; handles of one type and the sum of their owned
// data sizes (either out may be null).
SVCAPI uint32_t SvcGetTotalAllocatedResourceCount(uint32_t* count);
SVCAPI uint32_t SvcGetResourceCountOfTypeEx(uint32_t type, uint32_t* count, uint64_t* bytes);
SVCAPI uint32_t SvcGetResourceCountOfType(uint32_t type, uint32_t* count);

// The type's name, "UNKNOWN" for an unnamed type. Never null.
SVCAPI const char* SvcGetResourceTypeName(uint32_t type);

// Start-up and shutdown of the 15 tables. Init returns the first failure
// (all tables are then deinitialised). Deinit reports every handle still
// allocated at level RESOURCE and frees the buckets; data blocks of leaked
// handles are left to the memory shutdown.
SVCAPI uint32_t PrvInitHandleTables();
SVCAPI uint32_t PrvDeinitHandleTables();

// Test seam: the clock (milliseconds) and the pause of the waits in
// SvcSetResourceNotReady and PrvDeinitHandleTables. Null restores the real
// clock and sleep.
typedef uint64_t (*SVC_WAIT_CLOCK)();
typedef void (*SVC_WAIT_PAUSE)(uint32_t ms);
SVCAPI void PrvSetHandleWaitClock(SVC_WAIT_CLOCK clock, SVC_WAIT_PAUSE pause);
