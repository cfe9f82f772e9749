// The redirection list of an overlay view: every add, rename and move made
// through the view, kept in the view's record hive (0xF01, 300-byte
// records), so that opening the view again replays its private changes
// with the same overlay record ids. Record 0 holds the count; entries are
// records 1 to count. Every function does nothing and returns 0 unless the
// request's view is an overlay view with a record hive. REQUIRES: the
// catalog lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t {
  DTB_REDIRECT_RENAME = 1,
  DTB_REDIRECT_MOVE = 2,
  DTB_REDIRECT_ADDITION = 3,
  DTB_RECORD_HIVE = 0xF01,
  DTB_RECORD_HIVE_CACHE_KIB = 16,
  DTB_REDIRECT_RECORD = 300,
  DTB_REDIRECT_NAME_SIZE = 256,
};

#pragma pack(push, 1)
struct _tagDTBREDIR {
  uint32_t kind;
  uint32_t nextOverlayId;  // the view's when the entry was written
  uint32_t classId;        // an addition's, else 0
  _tagGuid first;          // rename: the object; move: the new parent; add: the parent
  _tagGuid second;         // move: the object
  char name[DTB_REDIRECT_NAME_SIZE];
};
#pragma pack(pop)
static_assert(offsetof(_tagDTBREDIR, nextOverlayId) == 4, "next overlay id at 4");
static_assert(offsetof(_tagDTBREDIR, classId) == 8, "class at 8");
static_assert(offsetof(_tagDTBREDIR, first) == 12, "first id at 12");
static_assert(offsetof(_tagDTBREDIR, second) == 28, "second id at 28");
static_assert(offsetof(_tagDTBREDIR, name) == 44, "name at 44");
static_assert(sizeof(_tagDTBREDIR) == DTB_REDIRECT_RECORD, "an entry is 300 bytes");

// Writes the entry as record count + 1, then counts it; a failed write is
// returned and the count stays. The ids and the name may be null.
DTBAPI uint32_t DtbClsPushRedirectionEntry(_tagDTBREQUEST* request, uint32_t kind,
                                           const _tagGuid* first, const _tagGuid* second,
                                           uint32_t classId, const char* name);
// Takes the last entry back (the record stays until the next push).
DTBAPI uint32_t DtbClsPopRedirectionEntry(_tagDTBREQUEST* request);
// Writes the count into record 0 and flushes the hive.
DTBAPI uint32_t DtbClsSaveRedirectionList(_tagDTBREQUEST* request);
// Replays entries 1 to the saved count in order, each from the overlay
// record id it was written with, with the hive detached so that nothing is
// logged again. No saved count: 0 and nothing replayed. A failed read ends
// the load with its status; a failed replay does not, and the last
// replay's status is returned.
DTBAPI uint32_t DtbClsLoadRedirectionList(_tagDTBREQUEST* request);
