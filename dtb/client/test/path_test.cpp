// The path record and its text forms.
#include "dtb/client/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A path buffer with a guard region after the size a call is given.
struct PathBuffer {
  // The alignment lets the bytes be used as a path header, and the 64 extra bytes take in a write
  // past the size given to a call.
  alignas(4) uint8_t bytes[DTB_PATH_BUFFER_SIZE + 64];
  // The fill also leaves the header full of garbage, so a call that builds a path must set the
  // header itself, while appending needs one that was cleared before.
  PathBuffer() { memset(bytes, 0xEE, sizeof(bytes)); }
  _tagDTBPATH_HDR* path() { return reinterpret_cast<_tagDTBPATH_HDR*>(bytes); }
};

// Name type 5 is the one the parser gives its components, so built and parsed paths agree in it.
// The name must fit the component's name field, as strcpy does not check.
_tagDTBCOMP Component(uint32_t classId, const char* name) {
  _tagDTBCOMP component;
  memset(&component, 0, sizeof(component));
  component.classId = classId;
  component.nameType = 5;
  strcpy(component.name, name);
  return component;
}

// A zeroed header is an empty path, with no data and no components, and each append extends it. A
// failing ASSERT leaves this helper but not the test that called it.
void Build(PathBuffer& buffer, std::vector<_tagDTBCOMP> components) {
  memset(buffer.path(), 0, sizeof(_tagDTBPATH_HDR));
  for (const _tagDTBCOMP& c : components)
    ASSERT_EQ(EntAppendPathComponent(buffer.path(), &c, DTB_PATH_BUFFER_SIZE), 0u);
}

// Meant for parsed paths: text carries no class, so each component must have class id 0 and name
// type 5. A path built with other class ids would fail here.
std::vector<std::string> Names(const _tagDTBPATH_HDR* path) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < path->count; ++i) {
    _tagDTBCOMP* component = nullptr;
    EXPECT_EQ(EntGetPathComponentPtr(path, i, &component), 0u);
    EXPECT_EQ(component->classId, 0u);
    EXPECT_EQ(component->nameType, 5u);
    names.push_back(component->name);
  }
  return names;
}

TEST(PathTest, SlashesAndEmptySegmentsGiveTheExactRecord) {
  PathBuffer buffer;
  ASSERT_EQ(EntGetPathFromString("/a//b/", DTB_PATH_BUFFER_SIZE, buffer.path()), 0u);
  // The data length 0x18 is 24 and leaves out the 8-byte header, so the record is 32 bytes. Each
  // component takes 12: name type 5 at its offset 4, the name at offset 8, and zeros up to a
  // multiple of four. The leading, doubled and trailing slashes add no components, and the zeros
  // must really be written over the 0xEE fill.
  const uint8_t expected[32] = {0x18, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5,    0, 0, 0,
                                0x61, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x62, 0, 0, 0};
  EXPECT_EQ(EntGetPathLength(buffer.path()), 32u);
  EXPECT_EQ(memcmp(buffer.bytes, expected, sizeof(expected)), 0);
}

TEST(PathTest, TextParsesIntoComponents) {
  std::string token300(300, 't');
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> names;
  } cases[] = {
      {"a\\b", 0, {"a", "b"}},
      {"a\\b", '/', {"a\\b"}},
      {"", 0, {}},
      {"\\\\?\\Volume{x}\\dir", 0, {"\\\\?\\Volume{x}", "dir"}},
      {"//?/Volume{x}/dir", 0, {"\\\\?\\Volume{x}", "dir"}},
      {"\\\\?\\volume{x}\\dir", 0, {"\\\\?\\volume{x}", "dir"}},
      {"\\\\?\\GLOBALROOT\\Device\\Vol\\dir", 0, {"\\\\?\\GLOBALROOT", "Device", "Vol", "dir"}},
      {"?\\Volume{x}", 0, {"?", "Volume{x}"}},
      {token300, 0, {std::string(255, 't')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PathBuffer buffer;
    ASSERT_EQ(
        EntGetPathFromStringEx(c.text.c_str(), DTB_PATH_BUFFER_SIZE, c.separator, buffer.path()),
        0u);
    EXPECT_EQ(Names(buffer.path()), c.names);
    // The first byte after the size passed in must still hold the fill.
    EXPECT_EQ(buffer.bytes[DTB_PATH_BUFFER_SIZE], 0xEE);
  }
}

TEST(PathTest, ComponentLengthsRoundUpToFour) {
  // A component is 8 fixed bytes plus the name and its NUL, rounded up to four: "abc" gives 8 + 4
  // = 12, and "abcd" gives 13, which becomes 16.
  struct Case {
    const char* name;
    uint32_t length;
  } cases[] = {{"", 12}, {"ab", 12}, {"abc", 12}, {"abcd", 16}};
  for (const Case& c : cases) {
    _tagDTBCOMP component = Component(0, c.name);
    EXPECT_EQ(EntGetPathComponentLength(&component), c.length) << c.name;
  }
}

TEST(PathTest, DisplayTextFromAClass) {
  PathBuffer abc, leaf;
  Build(abc, {Component(1, "A"), Component(7, "B"), Component(2, "C")});
  Build(leaf, {Component(1, "A"), Component(2, "B"), Component(7, "C")});
  // The text starts at the component with the given class, or behind it when after is 1. When
  // nothing is left to show, because no component has the class (9) or the match is the last one
  // and after is 1 (leaf), the whole path is given instead of an empty text.
  struct Case {
    PathBuffer* path;
    uint32_t classId, after;
    const char* text;
  } cases[] = {
      {&abc, 0, 0, "A\\B\\C"}, {&abc, 7, 0, "B\\C"},     {&abc, 7, 1, "C"},
      {&abc, 9, 0, "A\\B\\C"}, {&leaf, 7, 1, "A\\B\\C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[64];
    EXPECT_EQ(EntConvertToDisplayPathEx(c.path->path(), c.classId, c.after, sizeof(text), text),
              0u);
    EXPECT_STREQ(text, c.text);
  }
  PathBuffer empty;
  Build(empty, {});
  // The "x" shows that an empty path still writes a NUL, so the caller does not read old text.
  char text[8] = "x";
  EXPECT_EQ(EntConvertToDisplayPath(empty.path(), 7, sizeof(text), text), 0u);
  EXPECT_STREQ(text, "");
}

TEST(PathTest, DisplayTextEndsBeforeTheFirstNameThatDoesNotFit) {
  PathBuffer buffer;
  Build(buffer, {Component(0, "ab"), Component(0, "c"), Component(0, "d")});
  // A name is taken while the text so far, the name and three more bytes fit the size. For "d"
  // that is 4 + 1 + 3 = 8, so size 8 gives the whole text and 7 stops after "c". For "ab" it is 0
  // + 2 + 3 = 5, so size 4 leaves an empty string. The status is 0 in each case and does not tell
  // of the cut.
  struct Case {
    uint32_t size;
    const char* text;
  } cases[] = {{7, "ab\\c"}, {8, "ab\\c\\d"}, {5, "ab"}, {4, ""}, {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char text[16];
    memset(text, 0xEE, sizeof(text));
    EXPECT_EQ(EntConvertToDisplayPath(buffer.path(), 0, c.size, text), 0u);
    EXPECT_STREQ(text, c.text);
    for (uint32_t i = c.size; i < sizeof(text); ++i)
      ASSERT_EQ(static_cast<uint8_t>(text[i]), 0xEE) << i;
  }
  // A size of 0 leaves no room even for the NUL, so nothing may be written, and the text is not
  // terminated.
  char untouched = 'x';
  EXPECT_EQ(EntConvertToDisplayPath(buffer.path(), 0, 0, &untouched), 0u);
  EXPECT_EQ(untouched, 'x');
}

TEST(PathTest, LineBreaksInNamesBecomeFullStops) {
  PathBuffer buffer;
  // Each '\n' or '\r' becomes one '.', so the text keeps its length and stays on a single line.
  Build(buffer, {Component(0, "a\nb"), Component(0, "c\r")});
  char text[16];
  EntConvertToDisplayPath(buffer.path(), 0, sizeof(text), text);
  EXPECT_STREQ(text, "a.b\\c.");
}

TEST(PathTest, IndexAtTheCountGives1032AndLeavesTheOutput) {
  PathBuffer buffer;
  Build(buffer, {Component(3, "only")});
  _tagDTBCOMP* component = nullptr;
  ASSERT_EQ(EntGetPathComponentPtr(buffer.path(), 0, &component), 0u);
  EXPECT_STREQ(component->name, "only");
  // The value is a marker that is compared and never followed. It shows that a failed lookup does
  // not reset the caller's pointer, so the status has to be checked before the pointer is used.
  _tagDTBCOMP* untouched = reinterpret_cast<_tagDTBCOMP*>(0x10);
  // The index equals the count, lies above it, and is the largest value, for which a bounds check
  // that adds 1 would wrap to 0.
  for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
    EXPECT_EQ(EntGetPathComponentPtr(buffer.path(), index, &untouched), 1032u) << index;
    EXPECT_EQ(untouched, reinterpret_cast<_tagDTBCOMP*>(0x10));
  }
  _tagDTBCOMP copy = Component(9, "keep");
  EXPECT_EQ(EntGetPathComponent(buffer.path(), 1, &copy), 1032u);
  EXPECT_STREQ(copy.name, "keep");
  ASSERT_EQ(EntGetPathComponent(buffer.path(), 0, &copy), 0u);
  EXPECT_EQ(copy.classId, 3u);
}

TEST(PathTest, FullAppendGives1058AndLeavesThePath) {
  PathBuffer buffer;
  Build(buffer, {Component(0, "ab")});    // 20 bytes
  _tagDTBCOMP next = Component(0, "cd");  // 12 more
  // The copy reaches 12 bytes past the 20-byte path, so a component written in part before the
  // refusal would show, as would a changed header.
  uint8_t before[32];
  memcpy(before, buffer.bytes, sizeof(before));
  // The size is that of the whole record with its header: 20 + 12 = 32, so 31 is one too few and
  // 32 just fits.
  EXPECT_EQ(EntAppendPathComponent(buffer.path(), &next, 31), 1058u);
  EXPECT_EQ(memcmp(before, buffer.bytes, sizeof(before)), 0);
  EXPECT_EQ(EntAppendPathComponent(buffer.path(), &next, 32), 0u);
  EXPECT_EQ(buffer.path()->count, 2u);
  // The parser stops at the first component that does not fit.
  PathBuffer parsed;
  // The header and two components fill 8 + 12 + 12 = 32 bytes. The third is refused, but the first
  // two stay as a valid path, so a failed parse does not leave an empty one.
  EXPECT_EQ(EntGetPathFromString("ab\\cd\\ef", 32, parsed.path()), 1058u);
  EXPECT_EQ(Names(parsed.path()), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(parsed.bytes[32], 0xEE);
  // Even an empty path needs its 8-byte header, so a size of 4 is refused.
  EXPECT_EQ(EntGetPathFromString("", 4, parsed.path()), 1058u);
}

TEST(PathTest, CopiesTakeTheSmallerLength) {
  PathBuffer source, destination;
  Build(source, {Component(0, "abc"), Component(0, "def")});
  // A size of 10 cuts the 32-byte record in the middle of its first component. The copied header
  // still claims 24 bytes of data, so the result must not be walked as a path.
  EntCopyPath(destination.path(), source.path(), 10);
  EXPECT_EQ(memcmp(destination.bytes, source.bytes, 10), 0);
  EXPECT_EQ(destination.bytes[10], 0xEE);
  // Here the record is the shorter one, so 32 bytes are copied and the rest of the destination is
  // left alone.
  EntCopyPath(destination.path(), source.path(), DTB_PATH_BUFFER_SIZE);
  EXPECT_EQ(memcmp(destination.bytes, source.bytes, 32), 0);
  EXPECT_EQ(destination.bytes[32], 0xEE);
}

TEST(PathTest, ObjectRecordBecomesAComponent) {
  _tagDTBOBJECT record;
  memset(&record, 0, sizeof(record));
  record.classId = 1538;
  // A component holds the subclass id and the name type in 16 bits each, so the upper half is
  // dropped: 0x12345 becomes 0x2345, and 0x10005 becomes 5.
  record.subClassId = 0x12345;
  record.nameType = 0x10005;
  strcpy(record.name, "Users");
  PathBuffer buffer;
  Build(buffer, {});
  ASSERT_EQ(EntAppendPathObject(buffer.path(), &record, DTB_PATH_BUFFER_SIZE), 0u);
  _tagDTBCOMP* component = nullptr;
  ASSERT_EQ(EntGetPathComponentPtr(buffer.path(), 0, &component), 0u);
  EXPECT_EQ(component->classId, 1538u);
  EXPECT_EQ(component->subClassId, 0x2345u);
  EXPECT_EQ(component->nameType, 5u);
  EXPECT_STREQ(component->name, "Users");
}

}  // namespace
