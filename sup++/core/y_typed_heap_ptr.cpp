/*
 * Emits the listed YHeapPtr instantiations once, matching the extern declarations that keep
 * including files from generating them.
 */
#include "sup++/core/y_typed_heap_ptr.h"

namespace TQ {

template class YHeapPtr<char>;
template class YHeapPtr<char16_t>;
template class YHeapPtr<_SECURITY_DESCRIPTOR>;
template class YHeapPtr<_ACL>;
template class YHeapPtr<_SID>;
template class YHeapPtr<_tagREPARSE_DATA_BUFFER>;
template class YHeapPtr<_tagDTBOBJ_SEL>;

}  // namespace TQ
