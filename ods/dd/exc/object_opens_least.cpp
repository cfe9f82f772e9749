// Restore of the MTA data is not here yet: its open answers 3.
#include "ods/dd/exc/object_opens.h"

uint32_t Ex2OpenMta(_tagEX2_INSTANCE*, _tagODSOBJECT*) { return 3; }
