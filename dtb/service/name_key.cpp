// Order of the two catalog indexes.
#include <cstring>

#include "dtb/service/catalog_records.h"
#include "sup/core/object_id.h"
#include "sup/text/utf8_string.h"

namespace {

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 0xFFFFFFFF is 2,
// which would place 1 after the larger value.
int32_t Unsigned(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Sorts by parent record, then containers before other objects, then class, then name. The
// children of one parent therefore lie next to each other, with its containers in front.
int32_t CompareNameKeys(const _tagDTBNAMEKEY* a, const _tagDTBNAMEKEY* b) {
  if (int32_t order = Unsigned(a->parentRecord, b->parentRecord)) return order;
  bool aContainer = (a->keyFlags & DTB_KEY_CONTAINER) != 0;
  bool bContainer = (b->keyFlags & DTB_KEY_CONTAINER) != 0;
  if (aContainer != bContainer) return aContainer ? -1 : 1;
  if (int32_t order = Unsigned(a->classId, b->classId)) return order;
  // Case counts only if both keys ask for it. When either lacks the flag, "Disk" and "DISK"
  // compare as equal.
  if ((a->keyFlags & DTB_KEY_CASE_SENSITIVE) && (b->keyFlags & DTB_KEY_CASE_SENSITIVE))
    return Utf8cmp(a->name, b->name);
  return Utf8icmp(a->name, b->name);
}

// The object id comes first, so the properties of one object are adjacent, in ascending property
// id.
int32_t ComparePropertyKeys(const _tagDTBPROPKEY* a, const _tagDTBPROPKEY* b) {
  if (int32_t order = SvcCompareGuid(&a->objectId, &b->objectId)) return order;
  return Unsigned(a->propertyId, b->propertyId);
}

}  // namespace

// Counts only the used part of the name and its zero byte: "Disk" gives DTB_NAME_KEY_FIXED + 5.
uint32_t PrvNameKeyLength(const _tagDTBNAMEKEY* key) {
  return DTB_NAME_KEY_FIXED + static_cast<uint32_t>(strlen(key->name)) + 1;
}

// Operation 0 compares the keys in arguments 0 and 1 and stores the order through argument 2.
// Operation 1 stores the length of key 0 through argument 1. Others give 3.
uint32_t PrvNameKeyCallback(uint32_t operation, _tagVariant* arguments) {
  switch (operation) {
    case 0:
      *static_cast<int32_t*>(arguments[2].value.ptr) =
          CompareNameKeys(static_cast<const _tagDTBNAMEKEY*>(arguments[0].value.ptr),
                          static_cast<const _tagDTBNAMEKEY*>(arguments[1].value.ptr));
      return 0;
    case 1:
      *static_cast<uint32_t*>(arguments[1].value.ptr) =
          PrvNameKeyLength(static_cast<const _tagDTBNAMEKEY*>(arguments[0].value.ptr));
      return 0;
    default:
      return 3;
  }
}

// Follows the same argument layout as the name key callback, but the length is fixed, so argument
// 0 is not read for it.
uint32_t PrvPropertyKeyCallback(uint32_t operation, _tagVariant* arguments) {
  switch (operation) {
    case 0:
      *static_cast<int32_t*>(arguments[2].value.ptr) =
          ComparePropertyKeys(static_cast<const _tagDTBPROPKEY*>(arguments[0].value.ptr),
                              static_cast<const _tagDTBPROPKEY*>(arguments[1].value.ptr));
      return 0;
    case 1:
      *static_cast<uint32_t*>(arguments[1].value.ptr) = DTB_PROP_KEY_SIZE;
      return 0;
    default:
      return 3;
  }
}
