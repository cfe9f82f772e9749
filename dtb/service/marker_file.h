// Empty marker files in the database directory: their presence alone says
// that a step of the catalog is under way.
#pragma once

#include <cstdint>

// Creates the marker and flushes it, so that it survives a crash. 0, or
// the file API's status.
uint32_t PrvWriteMarker(const char* name);
bool PrvMarkerExists(const char* name);
// 0 also when there is none.
uint32_t PrvRemoveMarker(const char* name);
