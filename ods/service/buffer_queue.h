// The free and used lists of an object's data buffers. I/O buffers carry
// no links of their own (the prefix holds the magic), so each queued
// buffer rides on a small node. The caller holds the object lock.
#pragma once

#include <cstdint>

#include "sup/core/list_record.h"
#include "sup/net/io_buffer.h"

uint32_t PrvQueueBuffer(_tagSYSLIST* list, _tagSYSIO* buffer);
// The first buffer, or null when the list is empty.
_tagSYSIO* PrvDequeueBuffer(_tagSYSLIST* list);
// Releases every queued buffer and its node.
void PrvReleaseQueuedBuffers(_tagSYSLIST* list);
