// Least forms of the function layer's service calls that installing a
// service uses, until the service functions of the module layer exist.
#pragma once

#include "sup/core/sup_types.h"

// 1 when the service's state is running (4), else 0.
SVCAPI uint32_t SvcIsServiceRunning(const char* machine, const char* service);
// Deletes an installed service of that name (its failure returned), then
// installs the service (OsdCreateService).
SVCAPI uint32_t SvcCreateService(const char* machine, const char* service, const char* displayName,
                                 const char* description, const char* programPath);
// 0 when the service runs already; else OsdStartService's result.
SVCAPI uint32_t SvcStartService(const char* machine, const char* service);
