/*
 * Hands out zeroed heap blocks and keeps atomic counts of the blocks still held and the frees
 * asked for.
 */
#include "platform/local_memory.h"

#include <atomic>
#include <cstdlib>

namespace platform {

namespace {
std::atomic<uint64_t> g_outstanding{0};
std::atomic<uint64_t> g_freeCalls{0};
}  // namespace

void* LocalMemoryAllocate(uint32_t size) {
  void* block = std::calloc(1, size ? size : 1);
  if (block) ++g_outstanding;
  return block;
}

void LocalMemoryFree(void* block) {
  ++g_freeCalls;
  // Null must leave before the decrement, or g_outstanding could wrap below 0.
  if (!block) return;
  std::free(block);
  --g_outstanding;
}

uint64_t LocalMemoryOutstanding() { return g_outstanding.load(); }
uint64_t LocalMemoryFreeCalls() { return g_freeCalls.load(); }

}  // namespace platform
