/*
 * Tries a ticket by authenticating a short-lived catalog context with it; the context is released
 * on success and failure alike, and the authentication status is returned.
 */
#include "sup/service/ticket_login.h"

#include "dtb/client/context.h"
#include "sup/core/status.h"

uint32_t PrvTicketLogin(const _tagDTBTKT* ticket) {
  uint64_t context = 0;
  uint32_t status = EntAllocateContext(&context);
  if (status != SVC_OK) return status;
  status = EntAuthenticate(context, ticket);
  EntReleaseContext(context);
  return status;
}

uint32_t PrvTicketLoginWords(const uint32_t words[4]) {
  const _tagDTBTKT ticket = {words[0], words[1], words[2], words[3]};
  return PrvTicketLogin(&ticket);
}
