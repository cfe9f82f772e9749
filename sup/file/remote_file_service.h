// The serving side of the remote file commands of the support service
// (11 open for reading, 12 read, 13 close, 14 open with a catalog ticket,
// 15 write). Each handle a peer opens is owned by its connection: only that
// connection may use it (else 36), and it is closed when a server
// connection goes (support event 0x3000F).
//
// Command 11 reads only inside an allowed directory (path-map indices 1-7,
// 9, 33-38; others 170): a name with ":", a leading separator, "..", a
// link on the way, or the name of the system configuration file or of the
// profile key gives 36. Every request is bounded by its commandLength: a
// path must end within it, a write's data must have arrived, a read's
// reply length must not wrap; else 36 and no file is touched.
//
// Command 14 opens any path-map index in any mode once this node has its
// catalog id (else SvcGetNodeObjectId's status, 104 before registration)
// and the ticket words log in with the catalog of this process (else the
// catalog's status; without a catalog the login fails and nothing opens).
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/service/instance.h"

enum : uint32_t { SVC_PATH_INDEX_NOT_ALLOWED = 170 };

SVCAPI uint32_t SvcOpenFileService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet);
SVCAPI uint32_t SvcReadFileService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet);
SVCAPI uint32_t SvcCloseFileService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet);
SVCAPI uint32_t SvcOpenFileWithTicketService(_tagSYSINS* instance, uint64_t connection,
                                             uint32_t length, _tagSYSCMD_HDR* packet);
SVCAPI uint32_t SvcWriteFileService(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet);

// File services' hooks: the handler "Sup: Rfi event handler" of group 3.
SVCAPI uint32_t PrvInitRemoteFileInterface();
SVCAPI uint32_t PrvDeinitRemoteFileInterface();
