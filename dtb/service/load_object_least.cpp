/*
 * Answers each load request with success and uses none of its arguments.
 */
#include "dtb/service/load_object_least.h"

uint32_t DtbClsLoadObject(_tagDTBREQUEST*, const _tagGuid*, uint32_t) { return 0; }
