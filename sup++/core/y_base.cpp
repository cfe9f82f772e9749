/*
 * Counts, names and optionally tracks the objects of the class layer, and gives them their memory.
 * Both constructors go through Construct, which raises the live count, stores the tag and
 * registers a tracked object; the destructor takes back the registration and the count. Counter
 * and tracker are looked up at each use and may be null, so objects can exist before them. The new
 * operators share one allocating helper, and the delete operators release through one call.
 */
#include "sup++/core/y_base.h"

#include <limits>

#include "sup++/core/y_error.h"
#include "sup++/core/y_memory_tracker.h"
#include "sup/core/global_objects.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"

namespace TQ {

namespace {

// file null: the release allocator; otherwise the debug one with the
// caller's source position.
void* AllocateClassHeap(size_t size, const char* file, uint32_t line) {
  void* block = nullptr;
  // The allocator takes 32-bit sizes: the cast would cut 4294967296 to 0, so such a size skips the
  // call and ends in the throw below.
  if (size <= std::numeric_limits<uint32_t>::max()) {
    char description[256];
    Txtsnprintf(description, sizeof(description), "Sup++: Class heap of %lu bytes",
                static_cast<uint32_t>(size));
    uint32_t size32 = static_cast<uint32_t>(size);
    if (file == nullptr)
      Rel_SvcAllocateMemory(size32, 0, description, &block);
    else
      Dbg_SvcAllocateMemory(file, line, size32, 0, description, &block);
  }
  if (block == nullptr)
    throw YError(CRITICAL, SVC_OUT_OF_MEMORY, YERROR_KIND_STATUS, 0, nullptr, nullptr, nullptr);
  return block;
}

}  // namespace

YBase::YBase(const char* classTag, bool tracked) : m_tracked(tracked) { Construct(classTag); }

YBase::YBase(const YBase& other) : m_tracked(other.m_tracked) { Construct(other.m_classTag); }

void YBase::Construct(const char* classTag) {
  if (std::atomic<uint64_t>* count = PrvGetLiveObjectCount())
    count->fetch_add(1, std::memory_order_relaxed);
  Utf8ncpy(m_classTag, classTag != nullptr ? classTag : "", sizeof(m_classTag));
  if (m_tracked) {
    if (YMemoryTracker* tracker = PrvGetObjectTracker()) tracker->Add(this);
  }
}

YBase::~YBase() {
  if (m_tracked) {
    if (YMemoryTracker* tracker = PrvGetObjectTracker()) tracker->Remove(this);
  }
  // Objects made before the global object existed were not counted: the
  // count never goes below 0.
  if (std::atomic<uint64_t>* count = PrvGetLiveObjectCount()) {
    uint64_t value = count->load(std::memory_order_relaxed);
    // A failed exchange reloads value, so the zero test runs again on the fresh count; subtracting
    // from 0 would wrap around.
    while (value != 0 &&
           !count->compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {
    }
  }
}

void* YBase::operator new(size_t size) { return AllocateClassHeap(size, nullptr, 0); }

void* YBase::operator new(size_t size, const char* file, uint32_t line) {
  // Null would select the release allocator, so a missing file name is passed as an empty one.
  return AllocateClassHeap(size, file != nullptr ? file : "", line);
}

void* YBase::operator new[](size_t size) { return AllocateClassHeap(size, nullptr, 0); }

void* YBase::operator new[](size_t size, const char* file, uint32_t line) {
  return AllocateClassHeap(size, file != nullptr ? file : "", line);
}

void YBase::operator delete(void* block, size_t) { Rel_SvcReleaseMemory(block); }

void YBase::operator delete[](void* block, size_t) { Rel_SvcReleaseMemory(block); }

void YBase::operator delete(void* block, const char*, uint32_t) { Rel_SvcReleaseMemory(block); }

void YBase::operator delete[](void* block, const char*, uint32_t) { Rel_SvcReleaseMemory(block); }

}  // namespace TQ
