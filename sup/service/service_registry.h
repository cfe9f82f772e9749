// The service registry: started instances offer their network service by
// service id, and every incoming command request is routed here.
//
// Status codes: 36 service id 0, an id already registered, an instance
// without a service, a command id past a handler table, or a null
// argument; 58 all 64 entries in use; 59 no instance registered for the
// id; 3 a null handler table entry; 14 out of memory; from the execution,
// the pin's status and the driver's (38 when the instance is not running).
//
// Locks: the table is changed under the global data lock and read without
// it. Commands of one instance may run at once on several threads; the
// instance's running-call counter counts them.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/net/connection_record.h"
#include "sup/service/instance.h"

enum : uint32_t {
  SVC_SERVICE_TABLE_SIZE = 64,
  SVC_SERVICE_ID_SUP = 0x30000000,
  SVC_SERVICE_ID_CATALOG = 0x32020202,
  SVC_SERVICE_ID_ODS = 0x33040404,
  SVC_SERVICE_ID_VOLUME_AGENT = 0x35060606,
  SVC_SERVICE_ID_DRM = 0x36070707,
};

// The block "Sup: Service Control" each entry keeps; nothing reads it back.
#pragma pack(push, 1)
struct _tagSYSSVC {
  _tagGuid guid;  // the node id with its last four bytes replaced by the service id
  uint32_t version;
  uint8_t reserved[40];
  char name[257];  // UTF-8, NUL-terminated
};
#pragma pack(pop)
static_assert(offsetof(_tagSYSSVC, version) == 16, "service version at 16");
static_assert(offsetof(_tagSYSSVC, name) == 60, "service name at 60");
static_assert(sizeof(_tagSYSSVC) == 317, "service record is 317 bytes");

// A handler of a function-layer module: the instance, the connection the
// request came on, the request's command length and its packet. The reply
// replaces the request in the connection's buffer.
typedef uint32_t (*SYSSVC_HANDLER)(_tagSYSINS* instance, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet);

// Enters the service id for the instance (the caller's started, pinned
// record) and stores the id and the version in its registration words 8
// and 9. Traces "Sup: Registered service id %8.8lx". 36, 58, 14.
SVCAPI uint32_t SvcRegisterService(_tagSYSINS* record, const char* name, uint32_t serviceId,
                                   uint32_t version);
// Removes the instance's entry first, so that no new command reaches it,
// then waits without limit (500 ms steps, the global data lock given up
// meanwhile) until no command of the instance runs. 36 when the instance
// has no entry.
SVCAPI uint32_t SvcDeregisterService(_tagSYSINS* record);
// The instance registered for the id. 59 (traced) when there is none.
SVCAPI uint32_t SvcGetServiceInstance(uint32_t serviceId, uint64_t* instance);
// Picks the handler of an IOCMD_SERVICE_REQUEST by its command id
// (arguments [14 connection, 5 command id, 5 command length, 107 packet])
// and returns its status. 36 when the id is not below tableSize; 3 for a
// null entry.
SVCAPI uint32_t SvcDispatchService(_tagSYSINS* record, uint32_t tableSize,
                                   const SYSSVC_HANDLER* table, _tagVariant* arguments);

// Runs the request in the connection's request buffer on the instance
// registered for its service id (IOCMD_SERVICE_REQUEST); the handler leaves
// the reply in the same buffer. The driver's status; 59 when no instance
// offers the service; 36 for a buffer without the I/O buffer magic or a
// command length outside 48 and the buffer's capacity.
SVCAPI uint32_t SvcExecuteServiceCommand(_tagSYSCON* connection);
