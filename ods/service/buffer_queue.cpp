/*
 * Keeps I/O buffers in a locked list, first in, first out, by wrapping each in an allocated node.
 * Dequeueing frees the node and hands back the buffer.
 */
#include "ods/service/buffer_queue.h"

#include "sup/core/list.h"
#include "sup/core/memory.h"

namespace {

struct QueueNode {
  // Must stay first: PrvDequeueBuffer casts the list item straight back to its node.
  _tagSYSITEM link;
  _tagSYSIO* buffer;
};

}  // namespace

uint32_t PrvQueueBuffer(_tagSYSLIST* list, _tagSYSIO* buffer) {
  void* memory = nullptr;
  const uint32_t status =
      SvcAllocateMemory(sizeof(QueueNode), 0, "Ods: Buffer Queue Node", &memory);
  // Nothing was queued, so the buffer is still the caller's.
  if (status != 0) return status;
  auto* node = static_cast<QueueNode*>(memory);
  node->buffer = buffer;
  return SvcAddItemToEndOfLockedList(list, &node->link);
}

_tagSYSIO* PrvDequeueBuffer(_tagSYSLIST* list) {
  _tagSYSITEM* item = nullptr;
  if (SvcGetItemFromLockedList(list, &item) != 0 || !item) return nullptr;
  auto* node = reinterpret_cast<QueueNode*>(item);
  _tagSYSIO* buffer = node->buffer;
  SvcReleaseMemory(node);
  return buffer;
}

void PrvReleaseQueuedBuffers(_tagSYSLIST* list) {
  while (_tagSYSIO* buffer = PrvDequeueBuffer(list)) SvcReleaseIOBuffer(buffer);
}
