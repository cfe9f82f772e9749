// One DES block of a short text, for the library's own obfuscated texts.
// Obfuscation only: the key is a setting, not a secret.
#pragma once

#include "sup++/text/y_string.h"

namespace TQ {
namespace YUtil {

// The key: 16 hexadecimal digits in key d3desKey of section configuration
// of the system profile (a command-line override wins); without it or
// when empty, the library's default key.
//
// The first 8 bytes of the text (zero bytes after a shorter text) are
// enciphered, or deciphered when decrypt is true, as one block; the result
// is the 8 bytes read up to the first zero byte.
//
// Throws TQ::YError (CRITICAL, 36) when the setting is not 16 hexadecimal
// digits; the value is not traced.
YString D3DesEncrypt(const YString& text, bool decrypt);

}  // namespace YUtil
}  // namespace TQ
