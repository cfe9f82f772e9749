/*
 * Unpacks catalog object records from a reply into the fixed _tagDTBOBJECT, and measures and
 * orders such records. A reply does not say which of two layouts it uses, so EntCopyObjectInfo
 * finds out from where the name ends. It looks for the name's NUL within the given length before
 * any string function reads the name. The other functions take a record whose name is already
 * terminated.
 */
#include "dtb/client/object_record.h"

#include <cstring>

#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

bool CaseSensitive(uint32_t nameType) { return nameType == 3 || nameType == 4; }

// The name that starts at offset of a length-byte record, NUL included, or
// null when its NUL lies outside.
const char* NameInside(const uint8_t* record, uint32_t offset, uint32_t length) {
  // Guards the unsigned subtraction below; at length 224 and offset 224 there is no byte left even
  // for the NUL.
  if (length <= offset) return nullptr;
  const void* nul = memchr(record + offset, 0, length - offset);
  return nul ? reinterpret_cast<const char*>(record + offset) : nullptr;
}

}  // namespace

uint32_t EntGetObjectLength(const _tagDTBOBJECT* record, uint32_t* length) {
  *length = DTB_OBJECT_FIXED_LENGTH + Utf8bytes(record->name) + 1;
  return 0;
}

uint32_t EntCopyObjectInfo(_tagDTBOBJECT* destination, const void* source, uint32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const char* name = NameInside(bytes, DTB_OBJECT_FIXED_LENGTH, length);
  // For the name "abc" the length must be 224 + 3 + 1 = 228. A long record with a zero byte
  // somewhere after offset 224 normally misses this equality and is tried as the long form.
  if (name && DTB_OBJECT_FIXED_LENGTH + strlen(name) + 1 == length) {
    memcpy(destination, source, DTB_OBJECT_FIXED_LENGTH);
    Utf8ncpy(destination->name, name, sizeof(destination->name));
    return 0;
  }
  name = NameInside(bytes, DTB_OBJECT_LONG_FIXED_LENGTH, length);
  if (!name) {
    Msg(DTB_TRACE, "Dtb: Object record of %lu bytes has no name inside it", length);
    return 36;
  }
  _tagDTBOBJECT_LONG wide;
  // Only the fixed part is copied into the local structure; the name is taken from the source
  // bytes, where its NUL was found.
  memcpy(&wide, source, DTB_OBJECT_LONG_FIXED_LENGTH);
  memcpy(destination, wide.head, sizeof(wide.head));
  destination->createTime = wide.createTime;
  destination->modifyTime = wide.modifyTime;
  destination->loadedTime = wide.loadedTime;
  destination->size = wide.size;
  destination->serialNumber = wide.serialNumber;
  memcpy(destination->otherInfo, wide.otherInfo, sizeof(destination->otherInfo));
  destination->nameType = wide.nameType;
  Utf8ncpy(destination->name, name, sizeof(destination->name));
  return 0;
}

int32_t EntCompareObjects(const _tagDTBOBJECT* a, const _tagDTBOBJECT* b) {
  bool aContainer = (a->flags & DTB_OBJ_CONTAINER) != 0;
  bool bContainer = (b->flags & DTB_OBJ_CONTAINER) != 0;
  if (aContainer != bContainer) return aContainer ? -1 : 1;
  // Comparing instead of subtracting keeps the sign right however far apart the ids are.
  if (a->classId != b->classId) return a->classId < b->classId ? -1 : 1;
  if (a->subClassId != b->subClassId) return a->subClassId < b->subClassId ? -1 : 1;
  if (CaseSensitive(a->nameType) && CaseSensitive(b->nameType)) return Utf8cmp(a->name, b->name);
  return Utf8icmp(a->name, b->name);
}

uint32_t EntGetObjectId(const _tagDTBOBJECT* record, _tagGuid* id) {
  memcpy(id, &record->objectId, sizeof(*id));
  return 0;
}
