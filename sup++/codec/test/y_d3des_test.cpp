/*
 * Checks YD3Des against SvcEncryptDes and a published example. YD3Des takes the bits of each key
 * byte in the opposite order to standard DES, so the tests either use keys that read the same both
 * ways or mirror the key for one side.
 */
#include "sup++/codec/y_d3des.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sup/codec/des.h"

namespace {

// Moves the lowest bit of b into r eight times, which mirrors the byte: 0x01 becomes 0x80 and 0x23
// becomes 0xC4.
uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i, b >>= 1) r = static_cast<uint8_t>((r << 1) | (b & 1));
  return r;
}

TEST(YD3Des, PalindromicKeysMatchStandardDes) {
  const uint8_t plain[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
  // Each byte is its own mirror image, such as 0x81 = 10000001 and 0x99 = 10011001, so both
  // ciphers see the same key without a call to Reverse.
  const uint8_t keys[][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                             {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                             {0x81, 0x42, 0x24, 0x18, 0xFF, 0x00, 0x99, 0x3C}};
  for (const auto& key : keys) {
    TQ::YD3Des des;
    des.SetKey(key, TQ::YD3Des::ENCRYPT);
    uint8_t ours[8], standard[8];
    des.Transform(plain, ours);
    SvcEncryptDes(key, plain, standard);
    EXPECT_EQ(std::memcmp(ours, standard, 8), 0) << int(key[0]);
  }
  // The FIPS 81 example under the bit-reversed key.
  const uint8_t fipsKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint8_t key[8];
  // Mirroring the key beforehand cancels the order YD3Des uses, so the published cipher text must
  // come out.
  for (int i = 0; i < 8; ++i) key[i] = Reverse(fipsKey[i]);
  TQ::YD3Des des;
  des.SetKey(key, TQ::YD3Des::ENCRYPT);
  uint8_t out[8];
  des.Transform(plain, out);
  const uint8_t expected[8] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
  EXPECT_EQ(std::memcmp(out, expected, 8), 0);
}

TEST(YD3Des, OtherKeysAreStandardDesUnderTheReversedKeyAndDecryptBack) {
  // The fixed seed gives the same keys and texts on every run, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(17);
  for (int trial = 0; trial < 50; ++trial) {
    uint8_t key[8], reversed[8], plain[8];
    for (int i = 0; i < 8; ++i) {
      key[i] = static_cast<uint8_t>(rng());
      reversed[i] = Reverse(key[i]);
      plain[i] = static_cast<uint8_t>(rng());
    }
    TQ::YD3Des encrypt, decrypt;
    encrypt.SetKey(key, TQ::YD3Des::ENCRYPT);
    decrypt.SetKey(key, TQ::YD3Des::DECRYPT);
    uint8_t block[8], standard[8];
    std::memcpy(block, plain, 8);
    encrypt.Transform(block, block);  // in place
    SvcEncryptDes(reversed, plain, standard);
    ASSERT_EQ(std::memcmp(block, standard, 8), 0) << trial;
    decrypt.Transform(block, block);
    ASSERT_EQ(std::memcmp(block, plain, 8), 0) << trial;
  }
  // Any direction other than 1 encrypts.
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, plain[8] = {};
  TQ::YD3Des zero, seven;
  zero.SetKey(key, 0);
  seven.SetKey(key, 7);
  uint8_t a[8], b[8];
  zero.Transform(plain, a);
  seven.Transform(plain, b);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
}

}  // namespace
