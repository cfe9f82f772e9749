// The service registry: started instances offer their network service by
// service id, and every incoming command request is routed here.
#pragma once

#include "sup/connection_record.h"
#include "sup/sup_types.h"

// Runs the request in the connection's request buffer on the instance
// registered for its service id (IOCMD_SERVICE_REQUEST); the handler leaves
// the reply in the same buffer. The driver's status; 59 when no instance
// offers the service.
SVCAPI uint32_t SvcExecuteServiceCommand(_tagSYSCON* connection);
