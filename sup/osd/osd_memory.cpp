/*
 * Hands out raw blocks from the C library, either page-aligned or from the plain heap, as flag bit
 * 0 chooses. A replaceable hook, held in an atomic so that threads can swap and read it, is asked
 * before each allocation and can make it fail.
 */
#include "sup/osd/osd_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sup/core/status.h"

namespace {
const uint32_t kPageSize = 4096;
const uint32_t kHeapAlignment = 8;

std::atomic<OsdAllocationFailureHook> g_failureHook{nullptr};
}  // namespace

uint32_t OsdGetMemoryAlignment(uint32_t size, uint32_t flags, uint32_t* alignment) {
  *alignment = (flags & 1) ? kPageSize : kHeapAlignment;
  return SVC_OK;
}

uint32_t OsdAllocateMemory(size_t size, uint32_t flags, void** out) {
  *out = nullptr;
  OsdAllocationFailureHook hook = g_failureHook.load();
  if (hook && hook(size, flags)) return SVC_OUT_OF_MEMORY;
  void* block = nullptr;
  // Page memory stands in for committed virtual memory: page-aligned, and
  // freed without its size, so posix_memalign rather than mmap.
  if (flags & 1) {
    if (posix_memalign(&block, kPageSize, size) != 0) block = nullptr;
  } else {
    block = malloc(size);
  }
  if (!block) return SVC_OUT_OF_MEMORY;
  // Bit 1 skips the clearing, so flags 3 gives a page-aligned block with undefined contents.
  if (!(flags & 2)) memset(block, 0, size);
  *out = block;
  return SVC_OK;
}

uint32_t OsdReleaseMemory(uint32_t flags, void* pointer) {
  // free accepts blocks of both malloc and posix_memalign, and ignores null.
  free(pointer);
  return SVC_OK;
}

OsdAllocationFailureHook OsdSetAllocationFailureHook(OsdAllocationFailureHook hook) {
  return g_failureHook.exchange(hook);
}
