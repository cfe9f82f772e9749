// Client views: handle type 0x60002 "Dtb: Client View". A view belongs to
// one context and stands for one server view, which is allocated, and
// whose filter is fetched, on the first call that needs them.
//
// Status codes: the handle table's for an unknown or released view; the
// context's and the service's statuses unchanged (36 when the service
// refuses a filter of its global view).
//
// Locks: allocation and release change the context's view list under the
// context lock. One view is used by one thread at a time; views of one
// context may be used from several threads.
#pragma once

#include "dtb/client/context.h"

// View state bits.
enum : uint32_t {
  DTB_VIEW_HAS_SERVER_VIEW = 0x1,
  DTB_VIEW_FILTER_FETCHED = 0x2,
  DTB_VIEW_FILTER_HELD = 0x4,
};

// View types with their own default filter.
enum : uint32_t {
  DTB_VIEW_CONNECTED = 0,
  DTB_VIEW_CATALOG = 7,
  DTB_VIEW_OPENED_OBJECT = 128,
  DTB_VIEW_OVERLAY = 130,
};

struct _tagENTVIEW {
  _tagSYSITEM link;  // in the context's view list; first field
  uint64_t context;
  uint64_t self;
  _tagENTCTX* contextRecord;  // pinned for the whole life of the view
  uint32_t state;
  uint64_t serverView;
  uint32_t openedObject;
  _tagGuid openedObjectId;
  _tagGuid objectId;
  _tagDTBFILTER filter;  // the cached filter; its first word is the view type
};

// A view with the default filter of the type; sends nothing.
SVCAPI uint32_t EntAllocateView(uint64_t context, const _tagGuid* objectId, uint32_t viewType,
                                uint64_t* view);
// A view (type 0) on an existing server view; fetches that view's filter.
// Leaves nothing behind on failure.
SVCAPI uint32_t EntConnectView(uint64_t context, uint64_t serverView, uint32_t openedObject,
                               const _tagGuid* objectId, uint64_t* view);
// Releases the server view when the view holds one (its status ignored),
// then the view. 0, or the handle table's status.
SVCAPI uint32_t EntReleaseView(uint64_t view);
// Frees the view and leaves its server view alive; sends nothing.
SVCAPI uint32_t EntDisconnectView(uint64_t view);
SVCAPI uint32_t EntGetViewType(uint64_t view, uint32_t* viewType);
// Command 29 over the view's context connection.
SVCAPI uint32_t EntGetViewTicket(uint64_t view, _tagDTBTKT* ticket);

// The defaults of a view type. Returns 0.
SVCAPI uint32_t EntSetDefaultFilter(uint32_t viewType, _tagDTBFILTER* filter);
// Command 35 get into the caller's filter; the cache stays as it is.
SVCAPI uint32_t EntGetViewFilter(uint64_t view, _tagDTBFILTER* filter);
// Command 35 set; the filter the service stored comes back into the
// caller's filter and the view's cache.
SVCAPI uint32_t EntSetViewFilter(uint64_t view, _tagDTBFILTER* filter);
SVCAPI uint32_t EntSetFilterViewBrowseMode(uint64_t view);
SVCAPI uint32_t EntClearFilterViewBrowseMode(uint64_t view);

// Connects the context, allocates the server view and syncs the filter as
// far as they are missing; bits already set stay set on a failure.
uint32_t PrvEntPrepareView(_tagENTVIEW* view);
uint32_t PrvEntEnsureServerView(_tagENTVIEW* view);
uint32_t PrvEntReleaseServerView(_tagENTVIEW* view);
// Command 35; on success the reply's filter replaces *filter.
uint32_t PrvEntFilterCommand(uint64_t connection, uint64_t serverView, uint32_t subRequest,
                             _tagDTBFILTER* filter);
uint32_t PrvEntFetchViewFilter(_tagENTVIEW* view);
uint32_t PrvEntPushViewFilter(_tagENTVIEW* view);
