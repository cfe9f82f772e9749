// The catalog client's id copy, until the catalog client exists.
#include <cstring>

#include "sup/catalog_id.h"

uint32_t EntPutObjectId(const _tagGuid* source, void* destination) {
  if (source && destination) memcpy(destination, source, sizeof(*source));
  return 0;
}
