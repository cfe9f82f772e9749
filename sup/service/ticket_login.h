// The ticket check of the commands that act for a peer's catalog user
// (remote opens by ticket, shell command starts, WMI monitors): a login
// with the catalog of this process. No catalog in this process, no login.
#pragma once

#include "dtb/client/commands.h"
#include "sup/core/sup_types.h"

// The catalog's status of the ticket login (0: the ticket is good).
SVCAPI uint32_t PrvTicketLogin(const _tagDTBTKT* ticket);
// The same for the four words that travel in a request (words 0 and 1
// with zero high halves).
SVCAPI uint32_t PrvTicketLoginWords(const uint32_t words[4]);
