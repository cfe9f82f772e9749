// The catalog client's id copy and check, until the catalog client exists.
#include <cstring>

#include "sup/service/catalog_id.h"

uint32_t EntPutObjectId(const _tagGuid* source, void* destination) {
  if (source && destination) memcpy(destination, source, sizeof(*source));
  return 0;
}

uint32_t EntCheckObjectId(const _tagGuid* id) {
  if (!id || id->word[0] != 0x1002 || id->word[3] == 0xFFFFFFFF) return ENT_BAD_OBJECT_ID;
  return 0;
}
