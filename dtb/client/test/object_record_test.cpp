// Object records and ids: length, copy of short, long and malformed
// records, display order, and the id checks.
#include "dtb/client/object_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"

namespace {

// The record is zeroed first, so a field the caller does not set, such as subClassId, compares as
// 0. strcpy knows no bound, so the name and its NUL must fit the record's name field.
_tagDTBOBJECT Record(uint32_t classId, uint32_t flags, uint32_t nameType, const char* name) {
  _tagDTBOBJECT record;
  memset(&record, 0, sizeof(record));
  record.classId = classId;
  record.flags = flags;
  record.nameType = nameType;
  strcpy(record.name, name);
  return record;
}

// A record exactly as long as it arrived: short form with any name.
std::vector<uint8_t> ShortWire(const std::string& name) {
  // The filler 0xAB gives every fixed field a nonzero value, so a copy of such a record is decided
  // by its length and its name, not by zeroed fields.
  std::vector<uint8_t> wire(DTB_OBJECT_FIXED_LENGTH, 0xAB);
  wire.insert(wire.end(), name.begin(), name.end());
  wire.push_back(0);
  return wire;
}

// The length is 224 fixed bytes plus the name plus one NUL: 224 + 0 + 1 = 225 for the empty name
// and 224 + 3 + 1 = 228 for "abc".
TEST(ObjectRecordTest, LengthCountsFixedPartNameAndNul) {
  uint32_t length = 0;
  _tagDTBOBJECT empty = Record(1, 0, 5, "");
  EXPECT_EQ(EntGetObjectLength(&empty, &length), 0u);
  EXPECT_EQ(length, 225u);
  _tagDTBOBJECT named = Record(1, 0, 5, "abc");
  EntGetObjectLength(&named, &length);
  EXPECT_EQ(length, 228u);
}

TEST(ObjectRecordTest, ObjectIdChecks) {
  // An id passes when its first word is 4098 and its last is not 0xFFFFFFFF. The middle words do
  // not count, so 0xFFFFFFFF as the third word passes, and a last word of 0xFFFF0000 is still
  // valid.
  struct Case {
    _tagGuid id;
    uint32_t status;
  } cases[] = {
      {{{4098, 7, 0xFFFFFFFF, 12}}, 0}, {{{4098, 7, 3, 0xFFFFFFFF}}, 1004}, {{{0, 0, 0, 0}}, 1004},
      {{{4097, 7, 3, 12}}, 1004},       {{{4098, 0, 0, 0xFFFF0000}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.word[0]);
    EXPECT_EQ(EntCheckObjectId(&c.id), c.status);
  }
  EXPECT_EQ(EntCheckObjectId(nullptr), 1004u);
  _tagGuid fixed;
  // The call fills the caller's id and returns that same pointer, so it can be used inside an
  // expression. The number given becomes the last word, under the kind 4098 that the id check asks
  // for.
  EXPECT_EQ(EntGetFixedObjectIdEx(&fixed, 0xFFFF0004), &fixed);
  EXPECT_EQ(fixed.word[0], 4098u);
  EXPECT_EQ(fixed.word[3], 0xFFFF0004u);
  uint32_t instance[4] = {1, 2, 3, 4};
  // Invalidating leaves the last word alone, so code that needs it can still read 4 afterwards.
  EntInvalidateInstanceId(instance);
  EXPECT_EQ(instance[2], 0u);
  EXPECT_EQ(instance[3], 4u);
}

TEST(ObjectRecordTest, ShortFormCopiesExactlyItsLength) {
  _tagDTBOBJECT source = Record(1539, 0, 5, "file.txt");
  // The time needs more than 32 bits, so a copy that cut it to a 32-bit value would fail the
  // memcmp.
  source.createTime = 0x123456789ull;
  uint32_t length = 0;
  EntGetObjectLength(&source, &length);
  _tagDTBOBJECT destination;
  // With the destination filled with 0xEE, a write beyond the 224 + 8 + 1 = 233 bytes of this
  // record shows up in the loop below. It also means that a caller cannot count on a zeroed tail
  // after the name.
  memset(&destination, 0xEE, sizeof(destination));
  ASSERT_EQ(EntCopyObjectInfo(&destination, &source, length), 0u);
  EXPECT_EQ(memcmp(&destination, &source, length), 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&destination);
  for (uint32_t i = length; i < sizeof(destination); ++i) ASSERT_EQ(bytes[i], 0xEE) << i;
}

TEST(ObjectRecordTest, LongFormIsWidenedIntoTheShortForm) {
  std::vector<uint8_t> wire(DTB_OBJECT_LONG_FIXED_LENGTH, 0);
  auto* wide = reinterpret_cast<_tagDTBOBJECT_LONG*>(wire.data());
  // The class id is stored low byte first: 0x03 and then 0x06 read back as 0x603.
  wide->head[68] = 0x03;  // class id 0x603
  wide->head[69] = 0x06;
  wide->createTime = 0x12345678;
  // The top bit of this 32-bit value is set, so widening it through a signed type would give
  // 0xFFFFFFFF9ABCDEF0 instead of the expected 0x000000009ABCDEF0.
  wide->modifyTime = 0x9ABCDEF0;
  wide->loadedTime = 7;
  // The size does not fit in 32 bits, so it must come through at full width, unlike the times.
  wide->size = 0x1122334455ull;
  wide->serialNumber = 9;
  wide->otherInfo[23] = 0x77;
  wide->nameType = 3;
  std::string name = "Volume";
  // Inserting may move the vector's storage, which leaves the wide pointer dangling, so every
  // field has to be set before this line.
  wire.insert(wire.end(), name.begin(), name.end());
  wire.resize(300, 0);  // a long form of 300 bytes, NUL-padded
  _tagDTBOBJECT out;
  ASSERT_EQ(EntCopyObjectInfo(&out, wire.data(), static_cast<uint32_t>(wire.size())), 0u);
  EXPECT_EQ(out.classId, 0x603u);
  EXPECT_EQ(out.createTime, 0x0000000012345678ull);
  EXPECT_EQ(out.modifyTime, 0x000000009ABCDEF0ull);
  EXPECT_EQ(out.loadedTime, 7u);
  EXPECT_EQ(out.size, 0x1122334455ull);
  EXPECT_EQ(out.serialNumber, 9u);
  EXPECT_EQ(out.otherInfo[23], 0x77u);
  EXPECT_EQ(out.nameType, 3u);
  EXPECT_STREQ(out.name, "Volume");
}

// Each wire record sits in a heap block of exactly its length, so a read
// past it is caught by the address sanitizer.
TEST(ObjectRecordTest, MalformedRecordsGiveBadArgumentOrACutName) {
  std::string longName(1000, 'n');
  // The sign takes bytes 253 to 255. A plain cut after 255 bytes would keep two of its three
  // bytes, so the copy has to step back to the last whole character, which leaves 253 bytes.
  longName.replace(253, 3, "\xE2\x82\xAC");  // a euro sign across byte 255
  std::vector<uint8_t> noNul = ShortWire("abc");
  noNul.pop_back();
  std::vector<uint8_t> longNoNul(300, 'x');
  // Read as a short form, these zeros would hold an empty name and make a record of 225 bytes,
  // which does not match the 260 passed, so the record is refused and not taken as one with slack
  // behind it.
  std::vector<uint8_t> shortOfLongForm(260, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> wire;
    uint32_t status;
    size_t nameBytes;
  } cases[] = {
      {"name without NUL", noNul, 36, 0},
      {"name of 1000 bytes", ShortWire(longName), 0, 253},
      {"long form without NUL", longNoNul, 36, 0},
      {"neither form's fixed part", shortOfLongForm, 36, 0},
      {"nothing at all", {}, 36, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty record gets a block of one byte, while the length handed to the copy stays 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.wire.size() + (c.wire.empty() ? 1 : 0)]);
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!c.wire.empty()) memcpy(exact.get(), c.wire.data(), c.wire.size());
    _tagDTBOBJECT out;
    memset(&out, 0xEE, sizeof(out));
    EXPECT_EQ(EntCopyObjectInfo(&out, exact.get(), static_cast<uint32_t>(c.wire.size())), c.status);
    if (c.status == 0) {
      EXPECT_EQ(strlen(out.name), c.nameBytes);
      EXPECT_EQ(std::string(out.name), longName.substr(0, c.nameBytes));
    } else {
      // A refused record must leave the output alone, so the status has to be decided before the
      // first byte is written.
      EXPECT_EQ(reinterpret_cast<uint8_t*>(&out)[0], 0xEE);
    }
  }
}

TEST(ObjectRecordTest, DisplayOrder) {
  // Containers come first, then the lower class id, and both outrank the name: "z" of class 4
  // precedes "a" of 0xFFFFFFFF. That case also shows that class ids compare unsigned, since as a
  // signed number 0xFFFFFFFF would be -1. Case counts when both names are of type 3 or both of
  // type 4, where 'D' (0x44) sorts before 'd' (0x64). With types 3 and 5 mixed it is ignored.
  struct Case {
    const char* what;
    _tagDTBOBJECT a, b;
    int sign;
  } cases[] = {
      {"container first", Record(5, DTB_OBJ_CONTAINER, 5, "b"), Record(5, 0, 5, "a"), -1},
      {"plain after container", Record(5, 0, 5, "a"), Record(5, DTB_OBJ_CONTAINER, 5, "b"), 1},
      {"class id", Record(4, 0, 5, "z"), Record(0xFFFFFFFF, 0, 5, "a"), -1},
      {"case ignored", Record(5, 0, 5, "Data"), Record(5, 0, 5, "data"), 0},
      {"case kept for 3", Record(5, 0, 3, "Data"), Record(5, 0, 3, "data"), -1},
      {"case kept for 4", Record(5, 0, 4, "data"), Record(5, 0, 4, "Data"), 1},
      {"only one of 3", Record(5, 0, 3, "Data"), Record(5, 0, 5, "data"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int result = EntCompareObjects(&c.a, &c.b);
    // Callers may rely on the sign alone, so the result is reduced to -1, 0 or 1: a result of 32
    // gives 1 - 0 = 1, and -32 gives 0 - 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
  // With flags, class id and name equal, the subclass id decides, so two such records do not count
  // as the same.
  _tagDTBOBJECT sub1 = Record(5, 0, 5, "a"), sub2 = Record(5, 0, 5, "a");
  sub1.subClassId = 2;
  sub2.subClassId = 1;
  EXPECT_GT(EntCompareObjects(&sub1, &sub2), 0);
}

}  // namespace
