// Until instances can register services, no service is offered.
#include "sup/service_registry.h"
#include "sup/status.h"

uint32_t SvcExecuteServiceCommand(_tagSYSCON*) { return SVC_SERVICE_NOT_REGISTERED; }
