/*
 * Answers a registration request with success and does nothing else.
 */
#include "sup/service/registration_least.h"

uint32_t SvcUpdateRegistration() { return 0; }
