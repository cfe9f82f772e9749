// Links: objects (flag 0x800) that stand for a target elsewhere in the
// tree. Every target keeps the ids of its links in its link list, so that
// deleting the target deletes its links and deleting a link takes it off
// the list. REQUIRES: the catalog lock.
//
// Status codes: 1008 a target with 250 links; those of reading the target,
// adding the link and writing the list.
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_LINK_LIST_PROPERTY = 0xA0010106,  // bit 29: a missing list reads as free entries
  DTB_LINK_LIST_ENTRIES = 250,
  DTB_STATUS_LINKS_FULL = 1008,
};

#pragma pack(push, 1)
struct _tagDTBLINKLIST {
  _tagGuid links[DTB_LINK_LIST_ENTRIES];  // an invalid id is a free entry
};
#pragma pack(pop)
static_assert(sizeof(_tagDTBLINKLIST) == 4000, "a link list is 4000 bytes");

// Adds a link to the target (a link's final target) under the parent:
// class and name default to the target's. *linkId is the new link's id on
// success, invalid otherwise.
DTBAPI uint32_t DtbClsAddLink(_tagDTBREQUEST* request, const _tagGuid* targetId,
                              const _tagGuid* parentId, uint32_t classId, const char* name,
                              uint32_t options, _tagGuid* linkId);
// Takes the link off its target's list; failures are not reported.
void PrvRemoveLinkFromTarget(_tagDTBREQUEST* request, const _tagGuid* linkId);
// Deletes every link on the object's list through the service's own
// request; a failure to read the list is returned, single deletions are
// not looked at.
uint32_t PrvDeleteObjectLinks(const _tagGuid* objectId);
