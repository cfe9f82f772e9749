// Object-id lists: up to 100 ids with a value each, stored as one property.
// A list property (bit 26) and its partner (bit 25, or the other way) form
// symmetric pairs: A naming B in one means B names A in the other.
// REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/record_access.h"
#include "sup/core/sup_types.h"

enum : uint32_t { DTB_ID_LIST_SLOTS = 100, DTB_STATUS_LIST_FULL = 1008 };

#pragma pack(push, 1)
struct _tagDTBIDLIST {
  _tagGuid ids[DTB_ID_LIST_SLOTS];  // an all-zero id is a free slot
  _tagVariant values[DTB_ID_LIST_SLOTS];
};
#pragma pack(pop)
static_assert(sizeof(_tagDTBIDLIST) == 4000, "an object-id list is 4000 bytes");

enum : uint32_t { DTB_LIST_ADDED = 0, DTB_LIST_REMOVED = 1 };
typedef void (*DTB_LIST_CALLBACK)(uint64_t argument, uint32_t change, const _tagGuid* entry);

// No ids, and every slot's value a type-5 zero.
void PrvEmptyIdList(_tagDTBIDLIST* list);
// The other side of a pair: bits 25 and 26 exchanged.
uint32_t PrvPartnerProperty(uint32_t propertyId);

uint32_t PrvListSetEntry(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId,
                         const _tagGuid* entry, const _tagVariant* value);
uint32_t PrvListRemoveEntry(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId,
                            const _tagGuid* entry);
// 36 unless the property is a list property.
uint32_t PrvListReplace(_tagDTBREQUEST* request, DTB_LIST_CALLBACK callback, uint64_t argument,
                        const _tagGuid* owner, uint32_t propertyId, const _tagDTBIDLIST* list);
uint32_t PrvListClear(_tagDTBREQUEST* request, const _tagGuid* owner, uint32_t propertyId);
