// Adding objects under a parent through their class: DtbClsAddObject, its
// two convenience forms and class 257's default AddObject.
// REQUIRES: the catalog lock.
//
// Status codes: 1002 an unregistered class; 1005 an abstract class; 1003
// an empty name; 62 the name exists under the parent (the new id is the
// existing object's); 36 a name over 1768 bytes; those of the parent's
// normalisation and of the catalog files.
#pragma once

#include "dtb/service/classes.h"

enum : uint32_t {
  DTB_ADD_RENAME = 0x100,      // retry under a numbered name
  DTB_ADD_HIDDEN = 0x4000000,  // the simple form's new object is hidden
  DTB_MESSAGE_NUMBERED_NAME = 0x1E0010,
  DTB_RETRY_NAME_SIZE = 256,
};

// The block of the AddObject operation.
struct _tagDTBADDOBJOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagDTBOBJECT* object;  // id, parent and serial filled in on the way
  _tagGuid parentId;
  _tagGuid* newId;
};

// The new id is written whatever the status: the new object's, the
// existing one's on 62, otherwise invalid.
DTBAPI uint32_t DtbClsAddObject(_tagDTBREQUEST* request, const _tagGuid* parentId, uint32_t options,
                                _tagDTBOBJECT* object, _tagGuid* newId);
DTBAPI uint32_t DtbClsAddSimpleObject(_tagDTBREQUEST* request, const _tagGuid* parentId,
                                      uint32_t options, uint32_t classId, uint32_t flags,
                                      const char* name, _tagGuid* newId);
// One object per component from index on, each under the one before
// (without a parent: under fixed id 2); existing ones are taken as they
// are. The id of the last one reached.
DTBAPI uint32_t DtbClsAddDtbPath(_tagDTBREQUEST* request, const _tagDTBPATH_HDR* path,
                                 uint32_t index, const _tagGuid* parentId, const uint64_t* size,
                                 _tagGuid* newId);

// Class 257's AddObject.
uint32_t PrvDefaultAddObject(void* block);
// The record flags of an object's primary record: its low 20 flags, the
// creation bits, and the bits of the class flags 0x1000, 0x200 and 0x800.
uint32_t PrvRecordFlags(uint32_t objectFlags, uint32_t classFlags, bool creating);
