/*
 * Reports 64 and a zero instance handle for every lookup.
 */
#include "dtb/service/registered_object_least.h"

uint32_t PrvFindRegisteredInstance(_tagDTBREQUEST*, const _tagGuid*, const _tagDTBOBJECT*,
                                   uint64_t* instance) {
  *instance = 0;
  return 64;
}
