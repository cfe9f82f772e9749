// Copying an object under a new parent through its class: its record, its
// properties (not its links), its hives and, for a container, everything
// below it. REQUIRES: the catalog lock.
//
// Status codes: 1036 a target parent that is the source or lies below it;
// 1004 a source id that names no object of this catalog; 1002 an
// unregistered class; those of reading the source, of the cursor, of the
// addition and of the first failing property write or hive copy. What was
// copied before a failure stays.
#pragma once

#include <cstdint>

#include "dtb/service/get_object.h"
#include "dtb/service/links.h"

enum : uint32_t {
  DTB_MESSAGE_COPY_NAME = 0x1E000E,  // the name of a copy within its parent
  DTB_COPY_NAME_SIZE = 224,
  DTB_COPY_BUFFER_SIZE = 0x80000,
  DTB_COPIED_HIVES = 4088,  // hives 4088 and up stay with their object
};

// The block of the CopyObject operation, one per copy.
struct _tagDTBCOPYOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagGuid targetParentId;
  _tagGuid objectId;  // in: the object copied; out: its copy
  uint64_t cursor;
  _tagDTBOBJECT_WHOLE object;
  _tagDTBPRIMARY* primary;
  _tagDTBPRIMARY primaryBuffer;
  char name[DTB_COPY_NAME_SIZE + 1];
};

// A new name, when given and not empty, names the copy of the source. An
// object whose class is not copied (flag 0x800) gives 0 with an invalid
// new id, and nothing below it is copied.
DTBAPI uint32_t DtbClsCopyObject(_tagDTBREQUEST* request, const _tagGuid* targetParentId,
                                 const _tagGuid* sourceId, uint32_t options, const char* newName,
                                 _tagGuid* newId);

// Class 257's CopyObject.
uint32_t PrvDefaultCopyObject(void* block);
