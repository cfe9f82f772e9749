// Catalog object records: their length, copying a record as it arrived
// from the service, and the display order of two records. No state; safe
// from any thread.
#pragma once

#include "dtb/client/commands.h"

// 224 + the name's bytes with its NUL. Returns 0.
SVCAPI uint32_t EntGetObjectLength(const _tagDTBOBJECT* record, uint32_t* length);
// Copies a record of length bytes (a reply's payload) into the 480-byte
// destination: the short form when its name ends exactly at length, else
// the long form (32-bit times widened). A name longer than 255 bytes is cut
// at a character boundary. 36 (nothing written) when the name does not end
// inside the given bytes or the long form's fixed part is not all there.
SVCAPI uint32_t EntCopyObjectInfo(_tagDTBOBJECT* destination, const void* source, uint32_t length);
// Containers first, then class id, sub class id and the name (byte-wise
// when both name types are 3 or 4, else ignoring ASCII case).
SVCAPI int32_t EntCompareObjects(const _tagDTBOBJECT* a, const _tagDTBOBJECT* b);
// Copies the record's object id. Returns 0.
SVCAPI uint32_t EntGetObjectId(const _tagDTBOBJECT* record, _tagGuid* id);
