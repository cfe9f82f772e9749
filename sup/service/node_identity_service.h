// Support command 5: the identity of this node (its catalog object id and
// name), served to peers and asked of the local agent by its clients.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/service/instance.h"

enum : uint32_t {
  SVC_SUP_COMMAND_NODE_IDENTITY = 5,
  SVC_NODE_IDENTITY_REQUEST_LENGTH = 52,
  SVC_NODE_IDENTITY_REPLY_LENGTH = 321,
  SVC_NODE_IDENTITY_NOP = 1,
  SVC_NODE_IDENTITY_GET = 2,
};

// The reply of command 5 as it lies behind the 48-byte header.
#pragma pack(push, 1)
struct _tagSVC_NODE_IDENTITY {
  _tagSYSCMD_HDR header;
  union {
    uint32_t subOperation;  // request
    _tagGuid objectId;      // reply
  };
  char name[257];
};
#pragma pack(pop)
static_assert(offsetof(_tagSVC_NODE_IDENTITY, subOperation) == 48, "sub-operation at 48");
static_assert(offsetof(_tagSVC_NODE_IDENTITY, name) == 64, "node name at 64");
static_assert(sizeof(_tagSVC_NODE_IDENTITY) == 321, "identity reply is 321 bytes");

// Handler of command 5 (the connection's buffer holds the request). The
// reply's commandLength is 321 whatever the outcome. Sub-operation 1: 0;
// 2: the node's object id at 48 and its name at 64, with the status of
// SvcGetNodeObjectId (104 while the node has no valid id; the name is
// written all the same). 36 for a request shorter than 52 bytes or in a
// process whose session mode is 1 (it would ask itself); 3 for any other
// sub-operation; the resize's status when the reply does not fit.
SVCAPI uint32_t SvcGetNodeIdentityService(_tagSYSINS* instance, uint64_t connection,
                                          uint32_t length, _tagSYSCMD_HDR* packet);

// Asks the peer of the connection for its node identity (command 5,
// sub-operation 2) and copies its id (when id is given, on success) and at
// most nameSize bytes of its name (when name is given, whenever the peer
// replied). The request's status.
SVCAPI uint32_t SvcGetRemoteNodeObjectId(uint64_t connection, _tagGuid* id, uint32_t nameSize,
                                         char* name);
