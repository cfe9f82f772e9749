// Small operations on object ids: names, hosts and link targets.
// REQUIRES: the catalog lock.
#pragma once

#include "dtb/service/record_access.h"

enum : uint32_t { DTB_CLASS_HOST = 1027 };

// At most size bytes of the name (cut at a character boundary).
DTBAPI uint32_t DtbClsGetObjectNameByObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                              uint32_t options, uint32_t size, char* name);
// The nearest host (class 1027) at or above the object; 64 when none.
DTBAPI uint32_t DtbClsGetHostObject(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                    _tagDTBOBJECT* host);
DTBAPI uint32_t DtbClsGetHostObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                      _tagGuid* hostId);
DTBAPI uint32_t DtbClsGetHostNameByObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                            uint32_t options, uint32_t size, char* name);
// The node GUID: the host's other-info words 8 to 11.
DTBAPI uint32_t DtbClsGetHostNodeGuidByObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                                _tagGuid* node);
// A link's target, else the id itself.
DTBAPI uint32_t DtbClsGetLinkObjectId(_tagDTBREQUEST* request, const _tagGuid* objectId,
                                      _tagGuid* linkId);
