// Objects and their buffer streams are not served yet: the whole-object
// read and write answer 3.
#include "ods/service/standard_io.h"

uint32_t OdsClsReadStandardIOObject(void*) { return 3; }

uint32_t OdsClsWriteStandardIOObject(void*) { return 3; }
