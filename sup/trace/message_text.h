// Message texts by id (group << 16 | index) from the message catalogues.
// Bit 15 of the index marks a loadable message, read from the file on
// demand. Lookups never fail: a message that cannot be given is replaced by
// an eight-character marker beginning with "*" ("*BADGRP*", "*NOTSTC*",
// "*MAXMID*", "*BADMID*", "*NOTDYN*"). Lookups take no lock.
#pragma once

#include "sup/core/sup_types.h"

// The static text of a message id, or a marker; never null. Id 0 gives an
// empty text. The pointer stays valid until the group is unloaded.
SVCAPI const char* SvcGetMessagePtr(uint32_t id);
// Copies the text of a loadable or static id, or a marker, into buffer (at
// most size bytes, terminated). A failing read leaves the buffer empty. 0.
SVCAPI uint32_t SvcGetLoadableMessage(uint32_t id, uint32_t size, char* buffer);
// Copies the static text of id in the language languageId (from
// SvcGetLanguageIdFromName) into buffer (at most size bytes, terminated);
// "*BADGRP*" when the group is not loaded or its file is closed. 0.
SVCAPI uint32_t SvcGetLanguageMessage(uint32_t languageId, uint32_t id, uint32_t size,
                                      char* buffer);
