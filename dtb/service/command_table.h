// The 74-slot command table of service 0x32020202.
#pragma once

#include "sup/service/service_registry.h"

const SYSSVC_HANDLER* PrvDtbCommandTable();
// Dispatches a service request (connection, command id, length, packet)
// once the connection may run the command (99 when it needs a login).
uint32_t PrvDispatchCatalogCommand(_tagSYSINS* instance, _tagVariant* arguments);
