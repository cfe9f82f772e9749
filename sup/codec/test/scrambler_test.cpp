/*
 * Checks the text scrambler in both its forms, the letter-pair form with an output size and the
 * in-place form, and the parser for configured keys. The scrambler cases share the key in the
 * process-wide global record, so their fixture resets it around each case. They pin down round
 * trips, one known text, the effect of position and key, and where output stops when space or
 * valid letters run out. The parser cases need no fixture, since they only look at the status and
 * the five output bytes.
 */
#include "sup/codec/scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sup/core/global_data.h"

namespace {

// Every case starts and ends with the record's key zero (the default).
class ScramblerTest : public ::testing::Test {
 protected:
  // The key lives in the global record, not in the fixture, so a key left behind by one case would
  // change the letters the next one expects.
  void SetUp() override { std::memset(SvcGetGlobalDataEx()->scrambleKey, 0, 5); }
  void TearDown() override { std::memset(SvcGetGlobalDataEx()->scrambleKey, 0, 5); }

  static std::string Encrypt2(const std::string& plain) {
    // Each byte becomes two letters, plus one place for the terminator: "secret" needs 6 * 2 + 1 =
    // 13.
    std::vector<char> out(plain.size() * 2 + 1);
    SvcEncrypt2(out.data(), plain.c_str(), static_cast<uint32_t>(out.size()));
    return out.data();
  }
  static std::string Decrypt2(const std::string& letters, uint32_t size = 1024) {
    // The '#' fill means the end of the returned text comes from the terminator SvcDecrypt2 wrote,
    // not from zeroed storage.
    std::vector<char> out(size + 1, '#');
    SvcDecrypt2(out.data(), letters.c_str(), size);
    return out.data();
  }
};

// Texts with every non-zero byte value, and one long enough for the
// position key to wrap around several times.
std::vector<std::string> SampleTexts() {
  std::string allBytes;
  // Starts at 1 because the text is passed as a C string, which a zero byte would end.
  for (int b = 1; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  // The "e" stands in a literal of its own because a hex escape takes every hex digit that
  // follows: "\x9Fe" would be read as one escape.
  return {"",
          "a",
          "secret",
          "P@ssw0rd with blanks",
          "gr\xC3\xBC\xC3\x9F"
          "e",
          allBytes,
          std::string(1000, 'x')};
}

TEST_F(ScramblerTest, BothFormsRoundTrip) {
  for (const std::string& plain : SampleTexts()) {
    SCOPED_TRACE(plain.size());
    std::string letters = Encrypt2(plain);
    ASSERT_EQ(letters.size(), plain.size() * 2);
    EXPECT_EQ(letters.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
    // The size is exact, the text and its terminator, so this also checks that no spare room is
    // needed.
    EXPECT_EQ(Decrypt2(letters, static_cast<uint32_t>(plain.size() + 1)), plain);

    // The in-place form: compare bytes, a scrambled byte may be 0.
    std::vector<char> buffer(plain.begin(), plain.end());
    // SvcEncrypt gets no length, so the terminator has to mark the end of the text.
    buffer.push_back(0);
    SvcEncrypt(buffer.data());
    // Built with an explicit length so that a scrambled zero byte does not shorten it.
    std::string scrambled(buffer.data(), plain.size());
    if (!plain.empty()) {
      EXPECT_NE(scrambled, plain);
    }
    // The in-place bytes are the pair form's bytes.
    for (size_t i = 0; i < plain.size(); ++i) {
      // Unsigned, so that the shift brings in no sign bits. The high half gives the first letter:
      // 0xAD becomes 'A' + 10 = 'K', then 'A' + 13 = 'N'.
      uint8_t s = static_cast<uint8_t>(scrambled[i]);
      ASSERT_EQ(letters[2 * i], 'A' + (s >> 4));
      ASSERT_EQ(letters[2 * i + 1], 'A' + (s & 15));
    }
    // SvcDecrypt also gets only a pointer and cannot tell a scrambled zero from the end, so texts
    // that contain one skip this step.
    if (scrambled.find('\0') == std::string::npos) {
      SvcDecrypt(buffer.data());
      EXPECT_EQ(std::string(buffer.data()), plain);
    }
  }
}

// Texts scrambled by one deliverable must read back in every other one, so
// the default key and the algorithm must not drift.
TEST_F(ScramblerTest, DefaultKeyGivesTheKnownText) {
  EXPECT_EQ(Encrypt2("secret"), "KNLPLJEIBLMK");
  EXPECT_EQ(Decrypt2("KNLPLJEIBLMK"), "secret");
}

// The position key must take part: a run of one byte may not give a run
// of one scrambled byte.
TEST_F(ScramblerTest, EqualBytesScrambleDifferentlyByPosition) {
  const std::string letters = Encrypt2(std::string(16, 'a'));
  std::set<std::string> pairs;
  // Sixteen equal bytes give sixteen pairs; the set would hold just one if position had no effect.
  for (size_t i = 0; i < letters.size(); i += 2) pairs.insert(letters.substr(i, 2));
  EXPECT_GT(pairs.size(), 1u) << letters;
}

TEST_F(ScramblerTest, EncryptStopsWhenFewerThanThreePlacesAreLeft) {
  struct Case {
    uint32_t size;
    // Letters come in whole pairs with room kept for the terminator. Size 4 still gives 2 letters:
    // after the first pair two places are left, too few for another pair and the terminator.
    size_t letters;
  } cases[] = {{1, 0}, {2, 0}, {3, 2}, {4, 2}, {5, 4}, {6, 4}, {7, 6}};
  const std::string full = Encrypt2("abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char out[16];
    std::memset(out, '#', sizeof out);
    SvcEncrypt2(out, "abcdef", c.size);
    EXPECT_EQ(std::string(out), full.substr(0, c.letters));
  }
  // With size 0 not even a terminator may be written.
  char untouched[4] = "abc";
  SvcEncrypt2(untouched, "x", 0);
  EXPECT_STREQ(untouched, "abc");
}

TEST_F(ScramblerTest, EmptyTextGivesOnlyTheTerminator) {
  char out[8];
  std::memset(out, '#', sizeof out);
  SvcEncrypt2(out, "", sizeof out);
  EXPECT_EQ(out[0], 0);
  // The second byte shows that the rest of the buffer is left alone.
  EXPECT_EQ(out[1], '#');
}

TEST_F(ScramblerTest, DecryptStopsAtABadOrMissingLetter) {
  const std::string letters = Encrypt2("abc");
  // Each input damages the second or third pair, and the result is the text decoded before it.
  // With five letters, two pairs decode to "ab" and the lone fifth is dropped.
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {letters.substr(0, 2) + "QA" + letters.substr(4), "a"},  // letter after 'P'
      {letters.substr(0, 2) + "AQ" + letters.substr(4), "a"},
      {letters.substr(0, 2) + "a" + letters.substr(3), "a"},  // lower case
      {letters.substr(0, 5), "ab"},                           // second letter missing
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Decrypt2(c.input), c.expected);
  }
}

TEST_F(ScramblerTest, DecryptStopsWhenFewerThanTwoPlacesAreLeft) {
  const std::string letters = Encrypt2("abcdef");
  EXPECT_EQ(Decrypt2(letters, 1), "");
  // Three places hold two bytes and the terminator; size 1 above holds the terminator alone.
  EXPECT_EQ(Decrypt2(letters, 3), "ab");
  EXPECT_EQ(Decrypt2(letters, 7), "abcdef");
  char untouched[4] = "abc";
  SvcDecrypt2(untouched, letters.c_str(), 0);
  EXPECT_STREQ(untouched, "abc");
}

TEST_F(ScramblerTest, ConfiguredKeyChangesTheTextAndZeroMeansDefault) {
  const std::string byDefault = Encrypt2("secret");
  const uint8_t other[5] = {1, 2, 3, 4, 5};
  PrvSetScrambleKey(other);
  const std::string byOther = Encrypt2("secret");
  EXPECT_NE(byOther, byDefault);
  EXPECT_EQ(Decrypt2(byOther), "secret");

  // Null puts the built-in key's bytes into the record, which the comparison below checks.
  PrvSetScrambleKey(nullptr);
  EXPECT_EQ(Encrypt2("secret"), byDefault);
  uint8_t stored[5], builtIn[5];
  std::memcpy(stored, SvcGetGlobalDataEx()->scrambleKey, 5);
  PrvGetDefaultScrambleKey(builtIn);
  EXPECT_EQ(std::memcmp(stored, builtIn, 5), 0);

  const uint8_t zero[5] = {0, 0, 0, 0, 0};
  PrvSetScrambleKey(zero);
  EXPECT_EQ(Encrypt2("secret"), byDefault);
}

TEST(ScrambleKeyParse, AcceptsFiveBytesInDecimalOrHex) {
  struct Case {
    const char* text;
    uint8_t key[5];
  } cases[] = {
      {"90,195,46,145,29", {90, 195, 46, 145, 29}},
      {"0x5A,0xc3,0X2E,0x91,0x1d", {0x5A, 0xC3, 0x2E, 0x91, 0x1D}},
      {" 1 , 2 ,\t3,4 ,5 ", {1, 2, 3, 4, 5}},
      {"0,0,0,0,255", {0, 0, 0, 0, 255}},
      {"007,0x0,10,0xff,1", {7, 0, 10, 255, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[5] = {};
    ASSERT_EQ(PrvParseScrambleKey(c.text, out), 0u);
    EXPECT_EQ(std::memcmp(out, c.key, 5), 0);
  }
}

TEST(ScrambleKeyParse, MalformedValuesGive36AndKeepTheOutput) {
  // Among these, 256 and 0x100 are one above the largest byte, and "1 2,3,4,5,6" has five fields
  // but a blank inside the first.
  const char* cases[] = {"",           "1,2,3,4",     "1,2,3,4,5,6", "256,0,0,0,0", "0x100,0,0,0,0",
                         "a,b,c,d,e",  "1,,2,3,4",    "1;2;3;4;5",   "0x,1,2,3,4",  "-1,2,3,4,5",
                         "1,2,3,4,5x", "1 2,3,4,5,6", "1,2,3,4,",    ",1,2,3,4,5"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // The nines reveal partial writes: "1,2,3,4,5,6" begins with five valid numbers, yet none of
    // them may reach the output.
    uint8_t out[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(PrvParseScrambleKey(text, out), 36u);
    for (uint8_t b : out) EXPECT_EQ(b, 9);
  }
  uint8_t out[5];
  EXPECT_EQ(PrvParseScrambleKey(nullptr, out), 36u);
}

}  // namespace
