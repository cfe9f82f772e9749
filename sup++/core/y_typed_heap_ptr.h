// The heap buffers of the character and record types the support library
// keeps in variable-length memory, compiled once into the library. Each
// behaves as TQ::YHeapPtr (sup++/core/y_heap_ptr.h); the element type shapes
// Count, indexing, the typed accessors and the member names of range
// errors ("TQ::YHeapPtr<char>::RawOffset",
// "TQ::YHeapPtr<struct _SID>::RawOffset", ...).
#pragma once

#include "platform/types.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup/core/sup_types.h"

namespace TQ {

// UTF-8 and UTF-16 work buffers.
extern template class YHeapPtr<char>;
extern template class YHeapPtr<char16_t>;
// Windows security records.
extern template class YHeapPtr<_SECURITY_DESCRIPTOR>;
extern template class YHeapPtr<_ACL>;
extern template class YHeapPtr<_SID>;
// Reparse data of a file-system link.
extern template class YHeapPtr<_tagREPARSE_DATA_BUFFER>;
// Selection points of a catalog job.
extern template class YHeapPtr<_tagDTBOBJ_SEL>;

}  // namespace TQ
