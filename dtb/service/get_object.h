// Reading objects and properties through their classes: DtbClsGetObject
// and DtbClsGetPropertyEx with class 257's default operations.
// REQUIRES: the catalog lock.
//
// Status codes: 1002 an unregistered class; 1004 a bad id or a damaged
// name chain; 1006 a property of bit 30 or a length above 12000; 64 no
// stored value and no default.
#pragma once

#include "dtb/service/classes.h"
#include "dtb/service/object_records.h"

enum : uint32_t {
  DTB_GET_OWN = 0x4,     // a link as itself
  DTB_GET_LOAD = 0x102,  // load first
  DTB_GET_KEEP_OVERLAY = 0x2000,
  DTB_CLIENT = 0x80000000,
  DTB_PROP_NEVER_STORED = 0x40000000,
  DTB_PROP_DEFAULTED = 0x20000000,
  DTB_PROP_CONFIGURATION = 0x8000000,
  DTB_PROP_ID_LIST = 0x6000000,
  DTB_PROP_RAW = 0x100,
  DTB_PROP_STORED_ONLY = 0x200,
  DTB_ID_LIST_SIZE = 4000,
  DTB_CLASS_HOST_CONTAINER = 1032,
};

#pragma pack(push, 1)
// An object record with room for a whole stored name (1768 bytes); the
// service's own reads use it, replies cut the name to 255 bytes.
struct _tagDTBOBJECT_WHOLE {
  _tagDTBOBJECT object;
  char moreName[DTB_MAX_TEXT + 1 - DTB_OBJECT_NAME_SIZE];
};
#pragma pack(pop)
static_assert(offsetof(_tagDTBOBJECT_WHOLE, moreName) == DTB_OBJECT_BUFFER_SIZE,
              "the name runs on into the extra room");

// The block of the GetObject operation.
struct _tagDTBGETOBJOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;  // of the data record's class
  _tagGuid readId;           // the object's, or its link target's
  _tagDTBOBJECT* object;     // out, with room for the whole name
  _tagDTBPRIMARY* data;      // the record that supplies the data
  _tagGuid objectId;         // as requested, normalised
  _tagDTBPRIMARY* own;       // the object's own primary record
};

// The block of the GetProperty operation.
struct _tagDTBGETPROPOP {
  _tagDTBREQUEST* request;
  uint32_t options;
  _tagDTBCLASS* descriptor;
  _tagGuid objectId;
  uint32_t classId;
  _tagGuid secondId;
  uint32_t propertyId;
  uint32_t defaulted;  // 1 when the value is a default
  uint32_t length;     // asked, and delivered on return
  void* value;
  _tagDTBPRIMARY* primary;
};

// object has room for a whole name (_tagDTBOBJECT_WHOLE).
DTBAPI uint32_t DtbClsGetObject(_tagDTBREQUEST* request, const _tagGuid* objectId, uint32_t options,
                                _tagDTBOBJECT* object);
DTBAPI uint32_t DtbClsGetPropertyEx(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    const _tagGuid* secondId, uint32_t propertyId, uint32_t length,
                                    uint32_t options, uint32_t* delivered, void* value);
DTBAPI uint32_t DtbClsGetProperty(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                  uint32_t propertyId, uint32_t length, uint32_t options,
                                  void* value);
DTBAPI uint32_t DtbClsGetPersistentProperty(_tagDTBGETPROPOP* property);

// Builds the property block (the id normalised, a link replaced by its
// target) and runs the class's GetProperty or PutProperty on it; delivered
// (may be null) receives the block's length afterwards.
uint32_t PrvCallPropertyOperation(uint32_t operation, _tagDTBREQUEST* request,
                                  const _tagGuid* objectId, const _tagGuid* secondId,
                                  uint32_t propertyId, uint32_t length, uint32_t options,
                                  uint32_t* delivered, void* value);
// Class 257's GetObject and GetProperty.
uint32_t PrvDefaultGetObject(void* block);
uint32_t PrvDefaultGetProperty(void* block);

// The object's primary record and, for a link, its target's, with the id
// that supplies the data.
uint32_t PrvReadObjectPrimaries(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                _tagDTBPRIMARY* own, _tagDTBPRIMARY* target, _tagGuid* readId);
