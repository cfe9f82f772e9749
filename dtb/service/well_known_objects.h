// The well-known objects (root, hidden host container, host link
// directory, home, network, security; at the first start a group and the
// default user), fixed ids, and the service context with its request,
// whose view is the global view.
#pragma once

#include <cstdint>

#include "dtb/service/requests.h"

enum : uint32_t {
  DTB_FIXED_ROOT_N = 0,
  DTB_FIXED_HOME = 1,
  DTB_FIXED_NETWORK = 2,
  DTB_FIXED_SECURITY = 3,
  DTB_FIXED_LOGGED_USER = 5,
  DTB_FIXED_LOGGED_HOME = 6,
  DTB_FIXED_DATABASE = 16,
};

// Start-up step 6: the service context logged in as the root (the
// context's status).
uint32_t PrvInitViews(uint64_t profile);
// Releases the service context (with the catalog lock when asked), then
// every server view left over, each traced. 0.
uint32_t PrvReleaseViews(bool lock);
// Start-up step 7: adds what is missing of the well-known objects and
// keeps their ids; 0 or the first failure.
uint32_t PrvSetupObjects(void* unused);

// The kept ids; all zero until step 7 kept them.
const _tagGuid& PrvRootObjectId();
const _tagGuid& PrvSecurityObjectId();
const _tagGuid& PrvHostLinksObjectId();
// The service's own request (its connection logged in as the root).
_tagDTBREQUEST* PrvServiceRequest();

// Rewrites fixed id n (0-3, 5, 6, 16) into the real id; others stay.
// 0, or 43 when the request's connection is gone (n = 5, 6).
DTBAPI uint32_t DtbClsNormalizeObjectId(_tagDTBREQUEST* request, _tagGuid* objectId,
                                        uint32_t options);
DTBAPI uint32_t DtbClsGetFixedObjectId(_tagDTBREQUEST* request, uint32_t n, _tagGuid* objectId);
