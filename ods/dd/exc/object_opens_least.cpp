// Restore of storage groups and the MTA data are not here yet: their
// opens answer 3.
#include "ods/dd/exc/object_opens.h"

uint32_t Ex2OpenGroupRestore(_tagEX2_INSTANCE*, _tagODSOBJECT*) { return 3; }
uint32_t Ex2OpenMta(_tagEX2_INSTANCE*, _tagODSOBJECT*) { return 3; }
