/*
 * Exercises two walkers over packed memory: a list of NUL-terminated UTF-16 entries closed by one
 * more NUL, and an index of records that are either fixed in size or carry their own length. Both
 * hand out one entry at a time and answer null at the end. The list is driven by passing the last
 * entry back in, the parser by a cursor it keeps itself. The tests concentrate on lengths that do
 * not fit: odd byte counts, lost terminators, zero sizes and records running past the data.
 */
#include "sup++/core/y_registry_multi_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sup++/core/y_variable_structure_parser.h"
#include "support/thrown.h"

namespace {

using TQ::YRegistryMultiString;
using TQ::YVariableStructureParser;

// Null asks for the first entry and each returned pointer asks for the one after it. The entries
// are copied into strings, so the result does not depend on the list's buffer afterwards.
std::vector<std::u16string> Walk(const YRegistryMultiString& list) {
  std::vector<std::u16string> entries;
  for (const char16_t* e = list.GetNextEntry(nullptr); e; e = list.GetNextEntry(e))
    entries.push_back(e);
  return entries;
}

TEST(YRegistryMultiString, BuildsWalksAndCombinesLists) {
  YRegistryMultiString empty;
  // Lengths are in bytes, so an empty list still holds 2: the single UTF-16 NUL that ends it.
  EXPECT_EQ(empty.GetRawValueLength(), 2u);
  EXPECT_EQ(empty.GetNextEntry(nullptr), nullptr);

  YRegistryMultiString list;
  list += "a";
  list += "bc";
  // a, NUL, b, c, NUL and the list end are 6 units of 2 bytes. The literal below spells out only
  // five of them; the compiler's own terminator is the sixth.
  ASSERT_EQ(list.GetRawValueLength(), 12u);
  const char16_t expected[] = u"a\0bc\0";
  EXPECT_EQ(std::memcmp(list.GetRawValuePointer(), expected, 12), 0);
  EXPECT_EQ(Walk(list), (std::vector<std::u16string>{u"a", u"bc"}));

  YRegistryMultiString raw;
  // Length 0 with a valid pointer gives the 2-byte empty list, not a list of 0 bytes.
  raw.SetRawValue(0, list.GetRawValuePointer());
  EXPECT_EQ(raw.GetRawValueLength(), 2u);
  EXPECT_TRUE(Walk(raw).empty());
  raw.SetRawValue(12, list.GetRawValuePointer());
  EXPECT_TRUE(raw == list);

  YRegistryMultiString one;
  one += "d";
  YRegistryMultiString three(list);
  three += one;
  // Joining drops one of the two list ends: 12 + 6 - 2 = 16 bytes.
  EXPECT_EQ(three.GetRawValueLength(), list.GetRawValueLength() + one.GetRawValueLength() - 2);
  EXPECT_EQ(Walk(three), (std::vector<std::u16string>{u"a", u"bc", u"d"}));
  EXPECT_TRUE(three != list);

  // A full buffer grows by the entry and 512 KiB and keeps what it held.
  YRegistryMultiString full;
  std::vector<unsigned char> big(1048576 - 4, 'x');
  std::fill(big.end() - 4, big.end(), 0);  // one entry of 'x' units, its NUL, the list end
  full.SetRawValue(static_cast<uint32_t>(big.size()), big.data());
  full += "tail";
  // Four letters and their NUL add 10 bytes; the list end only moves back.
  EXPECT_EQ(full.GetRawValueLength(), big.size() + 10);
  std::vector<std::u16string> entries = Walk(full);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], u"tail");
  EXPECT_EQ(entries[0].size(), (big.size() - 4) / 2);

  // A pointer from elsewhere walks nowhere.
  const char16_t outside[] = u"zz";
  EXPECT_EQ(list.GetNextEntry(outside), nullptr);
}

TEST(YRegistryMultiString, RawValueWithoutTerminatorStaysInsideTheBuffer) {
  // The byte count is odd and nothing in the data is zero, so both the half unit at the end and
  // the missing terminators have to be made up for.
  std::vector<unsigned char> raw(1048575, 0x41);
  YRegistryMultiString list;
  list.SetRawValue(static_cast<uint32_t>(raw.size()), raw.data());
  const char16_t* first = list.GetNextEntry(nullptr);
  ASSERT_NE(first, nullptr);
  // Reading the entry to its end (what every caller does) must not leave
  // the buffer: ASan reports it if it does.
  EXPECT_EQ(std::char_traits<char16_t>::length(first), raw.size() / 2 + 1);
  // The whole buffer is one entry, so asking for the next must find the list end rather than read
  // on.
  EXPECT_EQ(list.GetNextEntry(first), nullptr);
}

// One row of the table. For variable records, layout is the offset of the 4-byte length inside
// each record; for fixed ones it is the record size itself.
struct ParserCase {
  const char* name;
  uint32_t layout;
  std::vector<uint32_t> lengths;  // record lengths (variable) or empty (fixed)
  uint32_t dataLength;
  bool fixed;
  bool throws;
  std::vector<uint32_t> offsets;  // entries found, by offset
};

TEST(YVariableStructureParser, IndexesRecordsOrThrows) {
  // Rows that throw still list offsets, because a record is indexed before its length is judged:
  // with lengths 24, 16, 40 over 70 bytes, the record at 40 is found although it would end at 80.
  // In 32 bits, 24 + 0xFFFFFFF0 wraps to 8, which a plain end check would accept.
  const ParserCase cases[] = {
      {"three variable records", 8, {24, 16, 40}, 80, false, false, {0, 24, 40}},
      {"second length 0", 8, {24, 0}, 80, false, true, {0, 24}},
      {"last record overruns", 8, {24, 16, 40}, 70, false, true, {0, 24, 40}},
      {"length near 2^32 after 24 bytes", 8, {24, 0xFFFFFFF0u}, 80, false, true, {0, 24}},
      {"fixed 16 over 48", 16, {}, 48, true, false, {0, 16, 32}},
      {"fixed 16 over 50", 16, {}, 50, true, true, {0, 16, 32, 48}},
      {"fixed size 0", 0, {}, 48, true, true, {}},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than any dataLength in the table, so the length fields written below always fit.
    std::vector<unsigned char> data(128, 0);
    uint32_t at = 0;
    for (uint32_t length : c.lengths) {
      std::memcpy(&data[at + c.layout], &length, 4);
      at += length;
    }
    YVariableStructureParser parser;
    if (c.throws) {
      TQ::YError error =
          Thrown([&] { parser.Initialize(c.layout, data.data(), c.dataLength, c.fixed); });
      EXPECT_EQ(error.GetCcode(), 36u);
      EXPECT_EQ(error.GetMessageMask(), CRITICAL);
      EXPECT_STREQ(error.GetFunction(), "TQ::YVariableStructureParser::Initialize");
    } else {
      parser.Initialize(c.layout, data.data(), c.dataLength, c.fixed);
      EXPECT_EQ(parser.GetCount(), c.offsets.size());
    }
    // Runs after a throw as well: the entries indexed up to the failure stay readable.
    std::vector<uint32_t> found;
    while (unsigned char* record = parser.GetNext<unsigned char>())
      found.push_back(static_cast<uint32_t>(record - data.data()));
    EXPECT_EQ(found, c.offsets);
    EXPECT_EQ(parser.GetNext<unsigned char>(), nullptr);
    // The cursor stays at the end until it is reset; then the first record comes again.
    parser.ResetIndex();
    if (!c.offsets.empty()) {
      EXPECT_EQ(parser.GetNext<unsigned char>(), data.data());
    }
  }
  // The constructor takes the same arguments as Initialize; no data at all is an empty index, not
  // an error.
  YVariableStructureParser copied(8, nullptr, 0, false);
  EXPECT_EQ(copied.GetCount(), 0u);
}

}  // namespace
