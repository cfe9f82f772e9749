// Removing what a load did not find again: an object and its subtree,
// except objects whose class keeps them (class flag 2 or 16), whose
// children are still looked at. REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

// Every object of the subtree that may go is deleted (with what lies below
// it). 0, or the first failed deletion's status, which ends the walk.
uint32_t PrvRemoveSubtree(_tagDTBREQUEST* request, const _tagGuid* objectId);
