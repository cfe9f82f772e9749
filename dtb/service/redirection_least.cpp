/*
 * Answers 0 to pushing and popping redirection entries and keeps no list.
 */
#include "dtb/service/redirection_least.h"

uint32_t DtbClsPushRedirectionEntry(_tagDTBREQUEST*, uint32_t, const _tagGuid*, uint32_t,
                                    const char*) {
  return 0;
}

uint32_t DtbClsPopRedirectionEntry(_tagDTBREQUEST*) { return 0; }
