// The object walk: an object and its subtree, depth first, with options
// that choose what reaches the callback and where the walk descends; and
// the property walk over the property index. REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_WALK_UNFILTERED = 0x8,
  DTB_WALK_CONTAINERS = 0x100,
  DTB_WALK_LEAVES = 0x200,
  DTB_WALK_NO_DESCENT = 0x400,
  DTB_WALK_NO_START = 0x800,
  DTB_WALK_CHILDREN = DTB_WALK_NO_DESCENT | DTB_WALK_NO_START,
  DTB_WALK_NO_HOSTS = 0x1000,
  DTB_WALK_OWN_CURSOR = 0x2000,
  DTB_WALK_LOAD = 0x20000,
  DTB_WALK_CHILD_0x1000 = 0x40000,
  DTB_WALK_STOP = 2,  // a callback's result that ends the walk with success
  DTB_WALK_END_LEVEL = 64,
  DTB_WALK_SKIP = 1399,
};

// 0 goes on; 1399 skips the object's subtree; 64 ends the current level
// with success; 2 ends the walk with success; another result ends the walk
// and is returned.
typedef uint32_t (*DTB_WALK_CALLBACK)(_tagDTBREQUEST* request, _tagDTBOBJECT* object,
                                      uint64_t context);
// key is the 16-byte object id followed by the property id.
typedef uint32_t (*DTB_PROPERTY_WALK_CALLBACK)(_tagDTBREQUEST* request, const void* key,
                                               uint32_t propertyId, uint64_t context);

// Cursor 0 is the request's view cursor; the service's own request walks
// on a cursor of its own.
DTBAPI uint32_t DtbClsEnumObjectEx(_tagDTBREQUEST* request, uint64_t cursor,
                                   const _tagGuid* objectId, uint32_t options,
                                   DTB_WALK_CALLBACK callback, uint64_t context);
DTBAPI uint32_t DtbClsEnumObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                 uint32_t options, DTB_WALK_CALLBACK callback, uint64_t context);
DTBAPI uint32_t DtbClsEnumObjectChildren(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                         uint32_t options, DTB_WALK_CALLBACK callback,
                                         uint64_t context);
// The properties first..last (inclusive) of one object, or of every object
// for a null id, in key order on the view cursor, its position kept.
DTBAPI uint32_t DtbClsEnumProperties(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                     uint32_t firstProperty, uint32_t lastProperty,
                                     DTB_PROPERTY_WALK_CALLBACK callback, uint64_t context);
// The same walk on the given cursor (0: the view's).
uint32_t PrvEnumPropertiesOn(_tagDTBREQUEST* request, uint64_t cursorHandle,
                             const _tagGuid* objectId, uint32_t firstProperty,
                             uint32_t lastProperty, DTB_PROPERTY_WALK_CALLBACK callback,
                             uint64_t context);
