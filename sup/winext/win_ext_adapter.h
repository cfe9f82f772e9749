// The network adapter list of the machine, as the Windows extensions hand
// it out: one tracked block ("Sup: Adapter info") holding every adapter
// record and address entry, linked by their next pointers; the caller frees
// it with SvcReleaseMemory on the first adapter.
#pragma once

#include "sup/core/sup_types.h"

// One IPv4 address of an adapter, as text.
struct _tagSYSADAPTER_ADDRESS {
  _tagSYSADAPTER_ADDRESS* next;
  char address[16];  // dotted "a.b.c.d"; "0.0.0.0" for an adapter without one
  char mask[16];
};

struct _tagSYSADAPTER {
  _tagSYSADAPTER* next;
  uint32_t index;  // interface index
  char name[260];
  char description[132];
  _tagSYSADAPTER_ADDRESS* addresses;  // null when it has none
};

// Stores the first adapter in *out (null when the machine has none) and
// returns 0. Errors: 14 out of memory; a failed host query gives its mapped
// error (SvcExtMapOsError, default 122). 36 for a null out.
SVCAPI uint32_t SvcExtGetAdaptersInfo(_tagSYSADAPTER** out);
