// Stored passwords: property 0x10010116 (128 bytes) of a user holds a
// salted PBKDF2-HMAC-SHA256 verifier, never a text the password could be
// recovered from. A value in the older scrambled form is still accepted
// (the caller then rewrites it). 128 zero bytes are the empty password,
// which nothing matches. Passwords are at most 63 bytes.
#pragma once

#include <cstdint>

enum : uint32_t {
  DTB_PASSWORD_PROPERTY = 0x10010116,
  DTB_PASSWORD_SIZE = 128,
  DTB_PASSWORD_TEXT = 64,
};

enum DtbPasswordMatch : uint32_t {
  DTB_PASSWORD_WRONG = 0,
  DTB_PASSWORD_MATCHES = 1,
  DTB_PASSWORD_MATCHES_OLD_FORM = 2,
};

// A fresh verifier of password in stored. 0, or 5 when libcrypto fails.
uint32_t PrvMakePasswordVerifier(const char* password, uint8_t stored[DTB_PASSWORD_SIZE]);
// Compares in constant time for a given stored form.
DtbPasswordMatch PrvCheckPassword(const uint8_t stored[DTB_PASSWORD_SIZE], const char* password);
