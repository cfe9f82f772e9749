// A typed buffer that owns a record a Windows call allocated with
// LocalAlloc (GetNamedSecurityInfoW's security descriptor,
// SetEntriesInAclW's ACL, ConvertStringSidToSidW's SID) and gives it back
// with LocalFree. Fill it once through operator&, pass the record on
// through the typed conversion; Release or destruction frees it.
//
// The block is not tracked memory: only the accessors, operator&, Release
// and destruction may be used. Members that measure, resize or copy the
// block go through the tracked-memory layer and must not be called.
// Reports nothing; LocalFree's result is not looked at.
#pragma once

#include "platform/local_memory.h"
#include "sup++/core/y_typed_heap_ptr.h"

namespace TQ {

template <typename T>
class YLocalMemoryPointer : public YHeapPtr<T> {
 public:
  // No block. The description and flags are kept but never used.
  YLocalMemoryPointer() : YHeapPtr<T>("Sup++: Local memory buffer", 0) {}
  YLocalMemoryPointer(const YLocalMemoryPointer&) = delete;
  YLocalMemoryPointer& operator=(const YLocalMemoryPointer&) = delete;
  // Frees the block before the heap buffer's destructor, which then finds
  // none.
  ~YLocalMemoryPointer() override { FreeBlock(); }

  // LocalFree of the block when there is one; afterwards no block.
  void Release() override { FreeBlock(); }

 private:
  void FreeBlock() {
    if (!this->m_block) return;
    platform::LocalMemoryFree(this->m_block);
    this->m_block = nullptr;
  }
};

}  // namespace TQ
