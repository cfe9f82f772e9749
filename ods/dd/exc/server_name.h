// The Exchange server the agent talks to: the configured "servername" of
// [Exchange Server], else the cluster of the backup node tree that lists
// this computer as a node, else this computer's own node in the tree.
// Determined once per instance.
#pragma once

#include <cstdint>

#include "ods/dd/exc/ex2_instance.h"

// Fills serverName when it is empty. 3129 when the information store is
// not active, 3130 another node-tree failure, 64 no node matches.
uint32_t Ex2DetermineServerName(_tagEX2_INSTANCE* instance);
// Ex2DetermineServerName, then the name copied into out (EX2_NAME_CHARS).
uint32_t Ex2CopyServerName(_tagEX2_INSTANCE* instance, char16_t* out);
// The server name as UTF-8.
void Ex2ServerNameUtf8(const _tagEX2_INSTANCE* instance, char* out, uint32_t size);
