/*
 * Passes the request to the support library and returns its status.
 */
#include "dtb/service/registration_request_least.h"

#include "sup/service/registration_least.h"

uint32_t PrvRequestRegistration() { return SvcUpdateRegistration(); }
