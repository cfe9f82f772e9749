/*
 * Answers each configuration query with 64 and leaves the caller's buffer untouched.
 */
#include "dtb/service/object_configuration_least.h"

uint32_t DtbClsGetObjectConfiguration(_tagDTBREQUEST*, const _tagGuid*, uint32_t, uint32_t, void*) {
  return 64;
}
