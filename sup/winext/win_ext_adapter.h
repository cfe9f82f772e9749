// The network adapter list of the machine: a chain of IP_ADAPTER_INFO
// records in one tracked block ("Osd: Windows adpater info buffer"), the
// caller releases it with SvcReleaseMemory.
#pragma once

#include "platform/ip_helper.h"
#include "sup/core/sup_types.h"

// Stores the block in *out and returns 0. Errors: 105 without
// GetAdaptersInfo; 122 when the list cannot be had (traced at SOCKET);
// the allocator's status, with no block left. 36 for a null out.
SVCAPI uint32_t SvcExtGetAdaptersInfo(platform::IP_ADAPTER_INFO** out);
