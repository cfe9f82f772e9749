// Server views: allocation for a connection, release, pinning (with the
// owner check) and the global view, which requests with view handle 0 use.
// REQUIRES: the catalog lock, but for pinning.
//
// Status codes besides the handle table's: 4 a view that the asking
// connection may not use (it is neither the view's owner nor in process).
#pragma once

#include <cstdint>

#include "dtb/service/record_access.h"

enum : uint32_t { DTB_STATUS_UNKNOWN_VIEW = 4, DTB_RELEASE_WAIT_MS = 250 };

// A view of the type for the connection (0: the service's own), with its
// own cursor and the type's default filter.
DTBAPI uint32_t DtbClsAllocateView(uint64_t connection, uint32_t viewType, uint64_t* view);
// Waits (the catalog lock given up meanwhile) until no request holds the
// view, then releases it with its cursor, lists and overlay.
DTBAPI uint32_t DtbClsReleaseView(uint64_t view);
// Pins the view (0: the global view) for the connection; 4 when the
// connection may not use it.
DTBAPI uint32_t DtbClsGetView(uint64_t connection, uint64_t view, _tagDTBVIEW** record);
DTBAPI uint32_t DtbClsPutView(uint64_t connection, uint64_t view, _tagDTBVIEW** record);
DTBAPI uint32_t DtbClsGetGlobalView(_tagDTBVIEW** record);
DTBAPI uint32_t DtbClsPutGlobalView(_tagDTBVIEW** record);
// SvcSetResourceNotReadyEx, retried every 250 ms while the handle is
// pinned elsewhere, with the catalog lock released during each wait.
DTBAPI uint32_t DtbClsSetResourceNotReadyWithDispatch(uint32_t type, uint64_t handle, void** data);
// 36 when an option bit above 0xFFFF is set.
DTBAPI uint32_t DtbClsCheckValidOptions(uint32_t options);
// Run by the main event handler; nothing to maintain. 0.
uint32_t PrvViewMaintenance();

// True for the service's own work (connection 0) and local-instance
// connections, which need no login and may use every view and cursor.
bool PrvIsInProcessConnection(uint64_t connection);

// The handle of the global view (0 while there is none).
uint64_t PrvGlobalViewHandle();
void PrvSetGlobalViewHandle(uint64_t view);
