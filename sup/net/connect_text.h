// The connect descriptor: where a connection goes, parsed from and printed
// as a connect string:
//   "localinstance"              in-process connection, no network
//   "host[:port]"                a node
//   "node->[target,text,guid]"   a target reached through the node (proxy
//                                form); text and guid may be left out
//
// Status codes: 36 bad argument or malformed text (no "]", more than three
// items, a bad GUID), the address codes of sup/net/address_text.h for a node or
// target that does not parse, 96 when the printed text does not fit.
#pragma once

#include "sup/net/address_text.h"

struct _tagSYSCONNECT {
  _tagSYSADR node;         // the node to connect to
  uint32_t localInstance;  // 1: "localinstance"
  uint8_t targetAddress[32];
  uint32_t targetKind;   // non-zero: the proxy form is in use
  uint32_t targetPort;   // left 0 by the parser
  _tagGuid targetGuid;   // third item of the proxy list; zero when absent
  char targetText[256];  // second item of the proxy list; empty when absent
};
static_assert(sizeof(_tagSYSCONNECT) == 356, "connect descriptor is 356 bytes");
static_assert(offsetof(_tagSYSCONNECT, localInstance) == 40, "local flag at 40");
static_assert(offsetof(_tagSYSCONNECT, targetAddress) == 44, "target address at 44");
static_assert(offsetof(_tagSYSCONNECT, targetKind) == 76, "target type at 76");
static_assert(offsetof(_tagSYSCONNECT, targetPort) == 80, "target port at 80");
static_assert(offsetof(_tagSYSCONNECT, targetGuid) == 84, "target GUID at 84");
static_assert(offsetof(_tagSYSCONNECT, targetText) == 100, "target text at 100");

// Zeroes *connect, then parses text into it.
SVCAPI uint32_t SvcGetConnectFromString(const char* text, _tagSYSCONNECT* connect);
// The node with port ("localinstance" for an in-process descriptor); with a
// target "%s->[%s]" (node and target with port), then ",text" when the text
// is not empty and ",{GUID}" when the GUID is not null.
SVCAPI uint32_t SvcGetStringFromConnect(const _tagSYSCONNECT* connect, uint32_t size, char* out);
