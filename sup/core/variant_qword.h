// A 64-bit value (a handle) in a variant of type 14: low word first.
#pragma once

#include "sup/core/sup_types.h"

inline uint64_t VariantQword(const _tagVariant& variant) {
  return static_cast<uint64_t>(variant.value.u64.high) << 32 | variant.value.u64.low;
}

inline void SetVariantQword(_tagVariant* variant, uint64_t value) {
  variant->type = VARIANT_QWORD;
  variant->value.u64.low = static_cast<uint32_t>(value);
  variant->value.u64.high = static_cast<uint32_t>(value >> 32);
}
