// The service's server view and the request every catalog operation runs
// under. Views are allocated elsewhere; the record functions read only the
// filter flags and the overlay.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "dtb/service/catalog_records.h"
#include "sup/core/list_record.h"

enum : uint32_t { DTB_VIEW_HANDLE_TYPE = 0x90001 };

// One record of an overlay view, kept in the view's overlay list.
#pragma pack(push, 4)
struct _tagDTBOVERLAY {
  _tagSYSITEM link;
  uint32_t recordId;
  uint8_t reserved[24];
  uint8_t record[DTB_OBJECT_RECORD_SIZE];
};
#pragma pack(pop)

static_assert(sizeof(_tagDTBOVERLAY) == 556, "an overlay item is 556 bytes");

struct _tagDTBVIEW {
  uint64_t handle;
  uint64_t connection;
  _tagGuid objectId;
  uint64_t cursor;
  _tagGuid selectionParent;
  void* selectionEntry;
  uint64_t recordHive;
  uint64_t selectionHive;
  void* filterWork;
  _tagSYSLIST selections;  // _tagDTBSELENTRY items
  _tagSYSLIST ancestors;   // _tagDTBSELCOUNTER items
  _tagSYSLIST overlay;     // _tagDTBOVERLAY items
  uint32_t redirectionCount;
  uint32_t nextOverlayId;
  _tagDTBFILTER filter;
};

struct _tagDTBREQUEST {
  uint64_t connection;
  uint64_t view;        // 0: the global view
  _tagDTBVIEW* record;  // pinned view, null when not pinned
};

// True when the request's view keeps its writes in an overlay.
inline bool PrvIsOverlayRequest(const _tagDTBREQUEST* request) {
  return request && request->record && (request->record->filter.flags & DTB_FILTER_OVERLAY);
}
