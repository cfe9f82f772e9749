// Service contexts: a client context the service opens on itself over a
// local-instance connection, logged in as a catalog object without a
// password, with a type-7 client view and its server view.
// REQUIRES: the catalog lock.
#pragma once

#include <cstdint>

#include "dtb/service/requests.h"

// userId null: the root. With a request, the server view stays pinned in
// it. Returns the first failure (context, connection, login, client view,
// server view or request) with everything it made released and the outs 0.
DTBAPI uint32_t DtbClsAllocateContext(const _tagGuid* userId, uint64_t* context, uint64_t* view,
                                      _tagDTBREQUEST* request);
// Puts the request back, releases the view's server view, logs the
// connection out (releasing what it holds) and releases the context with
// its connection. Either handle may be 0. A failing pin is returned.
DTBAPI uint32_t DtbClsReleaseContext(uint64_t context, uint64_t view, _tagDTBREQUEST* request);

// The server-view allocation DtbClsAllocateContext uses (null: the real
// one), so that a test can make it fail.
typedef uint32_t (*DTB_VIEW_ALLOCATOR)(uint64_t connection, uint32_t viewType, uint64_t* view);
void PrvSetContextViewAllocator(DTB_VIEW_ALLOCATOR allocator);
