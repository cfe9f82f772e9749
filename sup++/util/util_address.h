// TQ::YUtil wrappers over the network address and connect-string texts of
// the function layer (sup/net/address_text.h, sup/net/connect_text.h). A failing
// status is thrown as TQ::YError (code kind 0, the qualified function name)
// after its summary is traced: GetConnectFromString at CRITICAL, the others
// at SUP_EXC. Thread-safe.
#pragma once

#include "sup++/text/y_string.h"
#include "sup/net/connect_text.h"

namespace TQ {
namespace YUtil {

// "host[:port]", "localinstance" or the proxy form parsed into a connect
// descriptor. Throws with the parser's status (36, 57).
_tagSYSCONNECT GetConnectFromString(const YString& text);
// "host[:port]" parsed into an address (no port: the configured agent port).
// Throws with the parser's status (36 bad text, 57 host not resolved).
_tagSYSADR GetAddressFromString(const YString& text);
// The connect string of a descriptor. Throws 36 for a null record or one
// that cannot be printed, 96 when the text exceeds 767 bytes.
YString GetStringFromConnect(const _tagSYSCONNECT* connect);
YString GetStringFromConnect(const _tagSYSCONNECT& connect);
// "a.b.c.d:port". Throws 36 for a null record or one that is not IPv4.
YString GetStringFromAddress(const _tagSYSADR* address);
YString GetStringFromAddress(const _tagSYSADR& address);

}  // namespace YUtil
}  // namespace TQ
