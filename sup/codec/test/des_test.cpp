/*
 * Checks single-block DES against known answers, then the buffer form that pads and encrypts text
 * of any length. The block tests convert hex text to bytes and back, and run both directions with
 * separate and with shared buffers. The buffer tests use the block function, already checked that
 * way, to work out what each padded block must be. They need the tracked memory list, which their
 * fixture sets up first, because the encrypted buffer comes from it and is handed back to it.
 */
#include "sup/codec/des.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

using Block = std::vector<uint8_t>;

// Two digits make one byte, and an odd digit at the end is dropped. std::stoul throws on text that
// does not start with a hex digit.
Block FromHex(const std::string& hex) {
  Block out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Upper-case digits are needed, since the results are compared as text with the upper-case
// vectors.
std::string ToHex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 81 and the NBS validation set: every S-box, weak and all-ones keys,
// single-bit plaintexts and keys.
const Vector kVectors[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "ED39D950FA74BCC4"},
};

TEST(Des, KnownAnswersBothWaysAndInPlace) {
  for (const Vector& v : kVectors) {
    const Block key = FromHex(v.key), plain = FromHex(v.plain);
    uint8_t out[8], back[8];
    SvcEncryptDes(key.data(), plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), v.cipher) << v.key << " " << v.plain;
    SvcDecryptDes(key.data(), out, back);
    EXPECT_EQ(ToHex(back, 8), v.plain) << v.key;

    // Source and destination are the same eight bytes here, so a block function that wrote output
    // before it had read all its input would fail.
    uint8_t same[8];
    std::memcpy(same, plain.data(), 8);
    SvcEncryptDes(key.data(), same, same);
    EXPECT_EQ(ToHex(same, 8), v.cipher) << "in place, " << v.key;
    SvcDecryptDes(key.data(), same, same);
    EXPECT_EQ(ToHex(same, 8), v.plain) << "in place, " << v.key;
  }
}

TEST(Des, ParityBitsOfTheKeyAreIgnored) {
  const Block plain = FromHex("4E6F772069732074");
  Block key = FromHex("0123456789ABCDEF");
  // The lowest bit of each key byte is its parity bit. Flipping it turns 01 23 into 00 22 and so
  // on, yet the cipher text must equal that of the first vector.
  for (uint8_t& b : key) b ^= 1;
  uint8_t out[8];
  SvcEncryptDes(key.data(), plain.data(), out);
  EXPECT_EQ(ToHex(out, 8), "3FA40E8A984D4815");
}

class DesBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PrvInitMemoryList(), 0u); }
  void TearDown() override { PrvDeinitMemoryList(); }
};

TEST_F(DesBufferTest, PadsToTheNextMultipleAboveTheLength) {
  const Block key = FromHex("0123456789ABCDEF");
  const std::string text = "Now is the time for all ";
  uint8_t padBlock[8], padCipher[8];
  std::memset(padBlock, 0x5A, 8);
  // A text whose length is a multiple of 8 gets a whole block of padding; this is what that block
  // must encrypt to.
  SvcEncryptDes(key.data(), padBlock, padCipher);

  struct Case {
    uint32_t length;
    uint32_t padded;
  };
  // The padded length is (length / 8 + 1) * 8, so 7 gives 8 but 8 gives 16. At least one pad byte
  // is present in each case.
  for (const Case& c :
       {Case{0, 8}, Case{1, 8}, Case{7, 8}, Case{8, 16}, Case{16, 24}, Case{24, 32}}) {
    uint32_t padded = 0;
    void* buffer = nullptr;
    ASSERT_EQ(SvcEncryptDesEx(key.data(), c.length, text.data(), 0x5A, &padded, &buffer), 0u);
    ASSERT_EQ(padded, c.padded) << c.length;
    const uint8_t* out = static_cast<const uint8_t*>(buffer);
    // Every block is the plain encryption of the padded text.
    for (uint32_t at = 0; at < padded; at += 8) {
      uint8_t plain[8], expected[8];
      for (uint32_t i = 0; i < 8; ++i)
        plain[i] = at + i < c.length ? static_cast<uint8_t>(text[at + i]) : 0x5A;
      SvcEncryptDes(key.data(), plain, expected);
      EXPECT_EQ(ToHex(out + at, 8), ToHex(expected, 8)) << c.length << " block " << at / 8;
    }
    if (c.length % 8 == 0) {
      EXPECT_EQ(ToHex(out + padded - 8, 8), ToHex(padCipher, 8));
    }
    if (c.length == 24) {  // the FIPS 81 electronic-codebook example
      EXPECT_EQ(ToHex(out, 24), "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
    }
    char description[64] = {};
    SvcGetMemoryDescription(buffer, sizeof description, description, nullptr);
    EXPECT_STREQ(description, "Sup: Encrypted DES buffer");
    // The caller owns the returned buffer and releases it, after the description has been read
    // from it.
    EXPECT_EQ(SvcReleaseMemory(buffer), 0u);
  }
}

TEST_F(DesBufferTest, BadArgumentsLeaveTheOutputsAlone) {
  const Block key = FromHex("0123456789ABCDEF");
  uint32_t padded = 77;
  // 77 and the address of padded serve as marks: a refused call that wrote either output would
  // change them.
  void* buffer = &padded;
  EXPECT_EQ(SvcEncryptDesEx(key.data(), 4, nullptr, 0, &padded, &buffer), SVC_BAD_ARGUMENT);
  // Rounding 0xFFFFFFFF up to the next multiple of 8 gives 2^32, which does not fit in 32 bits.
  // The call must refuse before reading, as the source has only two bytes.
  EXPECT_EQ(SvcEncryptDesEx(key.data(), 0xFFFFFFFFu, "x", 0, &padded, &buffer), SVC_BAD_ARGUMENT);
  EXPECT_EQ(padded, 77u);
  EXPECT_EQ(buffer, &padded);
}

}  // namespace
