// Tracked memory: every block that crosses the function API carries a header
// naming it (description, and in the debug forms the allocating file and
// line), guard words, and a place in the process-wide block list. Totals and
// peaks live in the global record; blocks still alive at shutdown are
// reported and freed.
//
// Status codes: 0 success, 14 out of memory, 11 the pointer is not a live
// tracked block. Every function may be called from any thread; the block
// list and totals are guarded by the memory list lock, which nests inside a
// list's own lock and a handle table's lock.
#pragma once

#include "sup/core/sup_types.h"

// Allocation flags.
enum : uint32_t {
  SVC_MEMORY_PAGE = 1,     // page memory, aligned to 4096; else the C heap, aligned to 8
  SVC_MEMORY_NO_ZERO = 2,  // leave the user data uninitialised
};

enum : uint32_t { SVC_MEMORY_GUARD = 0x11223344 };

// The header in front of every tracked block. The description and the file
// name follow the fixed fields (each NUL-terminated and padded with zeros to
// a multiple of 4); the last pointer-sized word before the user data points
// back at the header.
struct _tagSYSMEM_HDR {
  _tagSYSMEM_HDR* next;  // block list links first: the list walks headers
  _tagSYSMEM_HDR* prev;
  uint32_t guard;        // SVC_MEMORY_GUARD while live, 0 once released
  uint32_t* endGuard;    // the guard word behind the user data
  void* user;            // the user data
  uint32_t alignedSize;  // requested size rounded up to the alignment
  uint32_t requestedSize;
  uint32_t flags;
  uint32_t line;  // 0 from the release (Rel_) forms
};

// Allocates a block of size bytes (zero-filled unless SVC_MEMORY_NO_ZERO)
// and stores its user pointer in *out; *out is null on failure (14). A null
// description becomes "Sup: Unknown", a null file an empty name.
SVCAPI uint32_t Rel_SvcAllocateMemory(uint32_t size, uint32_t flags, const char* description,
                                      void** out);
SVCAPI uint32_t Dbg_SvcAllocateMemory(const char* file, uint32_t line, uint32_t size,
                                      uint32_t flags, const char* description, void** out);

// Gives *inout exactly the new aligned size (resize) or at least it (expand).
// The block is kept when its aligned size already fits; otherwise a new block
// gets the old content (up to the new size) and the old one is released. A
// null *inout allocates. 11 for a bad pointer, 14 when the new block cannot
// be had: in both cases the old block and its sizes are unchanged.
SVCAPI uint32_t Rel_SvcResizeMemory(uint32_t size, uint32_t flags, const char* description,
                                    void** inout);
SVCAPI uint32_t Dbg_SvcResizeMemory(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                                    const char* description, void** inout);
SVCAPI uint32_t Rel_SvcExpandMemory(uint32_t size, uint32_t flags, const char* description,
                                    void** inout);
SVCAPI uint32_t Dbg_SvcExpandMemory(const char* file, uint32_t line, uint32_t size, uint32_t flags,
                                    const char* description, void** inout);

// Releases a block; null gives 0. A second release of the same pointer gives
// 11 (counted as a release error).
SVCAPI uint32_t Rel_SvcReleaseMemory(void* pointer);
SVCAPI uint32_t Dbg_SvcReleaseMemory(void* pointer);

// which != 0: the requested size; 0: the aligned size. Null pointer: size 0.
SVCAPI uint32_t SvcGetMemorySizeEx(const void* pointer, uint32_t which, uint32_t* size);
// The requested size.
SVCAPI uint32_t SvcGetMemorySize(const void* pointer, uint32_t* size);
// Copies at most bufferSize bytes of the description (whole UTF-8
// characters and the NUL; bufferSize 0 writes nothing) when buffer is given, and the
// aligned size into *size when size is given. Null pointer: 0, nothing
// written.
SVCAPI uint32_t SvcGetMemoryDescription(const void* pointer, uint32_t bufferSize, char* buffer,
                                        uint32_t* size);
// A new block of the source's aligned size with its description and
// content. A null source stores null and gives 0.
SVCAPI uint32_t SvcDuplicateMemory(const void* pointer, void** out);
// A hook with no work; 0.
SVCAPI uint32_t SvcCheckHeap();

// Basic Services: create the memory list lock; at shutdown report every
// block still alive at level RESOURCE, free it and delete the lock.
SVCAPI uint32_t PrvInitMemoryList();
SVCAPI uint32_t PrvDeinitMemoryList();
// The live tracked blocks, and of them those whose description is one of
// the null-terminated list, counted at one moment (under the memory list
// lock).
SVCAPI void PrvCountMemoryBlocks(const char* const* descriptions, uint32_t* live,
                                 uint32_t* matching);

// The usual spelling: the debug forms with the caller's position.
#define SvcAllocateMemory(size, flags, description, out) \
  Dbg_SvcAllocateMemory(__FILE__, __LINE__, (size), (flags), (description), (out))
#define SvcResizeMemory(size, flags, description, inout) \
  Dbg_SvcResizeMemory(__FILE__, __LINE__, (size), (flags), (description), (inout))
#define SvcExpandMemory(size, flags, description, inout) \
  Dbg_SvcExpandMemory(__FILE__, __LINE__, (size), (flags), (description), (inout))
#define SvcReleaseMemory(pointer) Dbg_SvcReleaseMemory(pointer)
