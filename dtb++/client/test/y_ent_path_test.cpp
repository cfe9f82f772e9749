// Catalog paths of the class layer: the flags and the display text per
// operation, component access and editing, records that run past their
// bounds, and the catalog operations against the scripted catalog.
#include "dtb++/client/y_ent_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/path.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Here the optional argument is the name type; the subclass stays 0 and is set through the path
// where a test needs it. The name must fit the fixed field, as strcpy does not check.
_tagDTBCOMP Component(uint32_t classId, const char* name, uint16_t nameType = 0) {
  _tagDTBCOMP component{};
  component.classId = classId;
  component.nameType = nameType;
  strcpy(component.name, name);
  return component;
}

// A path of (class, name) components.
DTB::YEntPath PathOf(std::initializer_list<std::pair<uint32_t, const char*>> components) {
  DTB::YEntPath path;
  for (const auto& [classId, name] : components) path.AddComponent(Component(classId, name));
  return path;
}

// Reduces a failing call to its original code, for the many checks where message mask and function
// name do not matter.
uint32_t CodeOf(const std::function<void()>& f) { return Thrown(f).GetOriginalCcode(); }

TEST(YEntPathLocal, DefaultPathIsNotSetUntilAComponentIsAdded) {
  DTB::YEntPath path;
  EXPECT_EQ(path.GetComponentCount(), 0u);
  // Asking an unset path for its text gives an empty string, while the component, id and record
  // accessors below throw 36.
  EXPECT_EQ(std::string(TQ::YString(path)), "");
  EXPECT_EQ(CodeOf([&] { path.GetLeafComponent(); }), 36u);
  EXPECT_EQ(CodeOf([&] { path.GetObjectId(); }), 36u);
  // The conversion to a record pointer throws rather than returning null, so callers need no null
  // check on the result.
  EXPECT_EQ(CodeOf([&] { static_cast<const _tagDTBPATH_HDR*>(path); }), 36u);
  EXPECT_EQ(Thrown([&] { path.GetLeafComponent(); }).GetMessageMask(), SUP_EXC);
  EXPECT_EQ(path.AddComponent(Component(1538, "C:")), 0u);
  EXPECT_EQ(path.GetComponentCount(), 1u);
  EXPECT_EQ(std::string(path.GetLeafComponentName()), "C:");
  EXPECT_EQ(std::string(TQ::YString(path)), "C:");
}

TEST(YEntPathLocal, ComponentAccessAndItsErrors) {
  // Two components share the host class 1027, at index 1 and 3, so the lookups below show which
  // one is taken.
  const DTB::YEntPath path = PathOf({{1, "Root"}, {1027, "host"}, {1538, "C:"}, {1027, "other"}});
  // With four components, index 4 is the first invalid one. Reading a component or its length
  // there gives 1032, asking for a prefix or an oversized truncation gives 36, and a missing host
  // gives 64.
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
  } cases[] = {
      {"index at count", [&] { path.GetComponent(4u); }, 1032},
      {"length at count", [&] { path.GetComponentLength(4); }, 1032},
      {"prefix at count", [&] { path.GetComponentPath(4); }, 36},
      {"truncate above count", [&] { DTB::YEntPath(path).TruncateComponentCount(5); }, 36},
      {"host of hostless",
       [&] {
         PathOf({{1, "a"}}).GetHostComponentIndex();
       },
       64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(c.call), c.code);
  }
  // Truncating to zero leaves a path that is set but empty: asking for the leaf gives 1032, not
  // the 36 of a path never set.
  DTB::YEntPath empty(path);
  empty.TruncateComponentCount(0);
  EXPECT_EQ(CodeOf([&] { empty.GetLeafComponent(); }), 1032u);

  // The first component of the host class wins, so the result is 1 and not 3.
  EXPECT_EQ(path.GetHostComponentIndex(), 1u);
  EXPECT_EQ(std::string(path.GetHostComponentName()), "host");
  EXPECT_EQ(path.GetComponentLength(0), 16u);  // 8 + "Root" + NUL, padded
  // Counts the bytes after the given index. Following "host" are "C:" with 8 + 3 = 11, padded to
  // 12, and "other" with 8 + 6 = 14, padded to 16; after the last component nothing remains.
  EXPECT_EQ(path.GetRemainingComponentLength(1), 12u + 16u);
  EXPECT_EQ(path.GetRemainingComponentLength(3), 0u);
  // The search begins after the given index, so the host at 1 is skipped and index 3 is found.
  // Starting from 3 leaves nothing to search and gives null rather than an error.
  EXPECT_EQ(path.FindComponentByClassId(1, 1027)->name, std::string("other"));
  EXPECT_EQ(path.FindComponentByClassId(3, 1027), nullptr);
  EXPECT_EQ(path[2u].classId, 1538u);
}

TEST(YEntPathLocal, FindComponentIndexSearchesAfterTheIndexGiven) {
  const DTB::YEntPath path = PathOf({{7, "A"}, {7, "b"}, {8, "C"}, {7, "B"}});
  // In the fourth case the search after 1 passes over "C" because of its class and matches "B" at
  // 3. A start of NOT_FOUND is passed through, so the result of one failed search can be fed to
  // the next.
  struct Case {
    uint32_t after, classId;
    const char* name;
    uint32_t expected;
  } cases[] = {
      {0, 7, "a", DTB::YEntPath::NOT_FOUND},  // never component 0
      {0, 7, "", 1},                          // any name
      {0, 7, "B", 1},                         // ASCII case ignored
      {1, 7, "b", 3},
      {0, 9, "", DTB::YEntPath::NOT_FOUND},
      {DTB::YEntPath::NOT_FOUND, 7, "", DTB::YEntPath::NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.after) + " " + c.name);
    EXPECT_EQ(path.FindComponentIndex(c.after, c.classId, c.name), c.expected);
  }
  // The longer forms chain the searches, each starting after the previous match: "b" at 1, "C" at
  // 2, then "B" at 3. The index of the last match is returned.
  EXPECT_EQ(path.FindComponentIndex(7, "b", 8, "c"), 2u);
  EXPECT_EQ(path.FindComponentIndex(7, "b", 8, "c", 7, "b"), 3u);
  // A miss in the middle pair ends the chain, even though the first and third pairs could match on
  // their own.
  EXPECT_EQ(path.FindComponentIndex(7, "b", 9, "", 7, "b"), DTB::YEntPath::NOT_FOUND);
}

TEST(YEntPathLocal, EqualityComparesClassesSubClassesAndExactNames) {
  // Name case counts here, unlike in FindComponentIndex. A shorter path is not equal to one it
  // begins, two unset paths are equal, and a differing name type (3 against 5) is ignored.
  struct Case {
    DTB::YEntPath a, b;
    bool equal;
  } cases[] = {
      {PathOf({{1, "A"}, {2, "b"}}), PathOf({{1, "A"}, {2, "B"}}), false},
      {PathOf({{1, "A"}}), PathOf({{1, "A"}, {2, "b"}}), false},
      {PathOf({{1, "A"}}), PathOf({{3, "A"}}), false},
      {DTB::YEntPath(), DTB::YEntPath(), true},
      {DTB::YEntPath(Component(1, "A", 3)), DTB::YEntPath(Component(1, "A", 5)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TQ::YString(c.a)) + " / " + std::string(TQ::YString(c.b)));
    EXPECT_EQ(c.a == c.b, c.equal);
  }
  DTB::YEntPath sub = PathOf({{1, "A"}});
  // Only the subclass now differs, 4 against 0, which is enough to make the paths unequal.
  sub.SetLeafComponentSubClassId(4);
  EXPECT_FALSE(sub == PathOf({{1, "A"}}));
}

TEST(YEntPathLocal, EditingKeepsTheRecordPacked) {
  DTB::YEntPath path = PathOf({{1, "Root"}, {2, "a"}, {3, "tail"}});
  // Truncate then add: the new component follows the kept ones.
  path.TruncateComponentCount(1);
  path.AddComponent(Component(4, "next"));
  const auto* record = static_cast<const _tagDTBPATH_HDR*>(path);
  // The length is the 8-byte header plus 16 for "Root" and 16 for "next" (8 + 5 = 13, padded to
  // 16). Bytes left over from the two removed components must not be counted.
  EXPECT_EQ(EntGetPathLength(record), 8u + 16u + 16u);
  EXPECT_EQ(std::string(TQ::YString(path)), "Root\\next");

  // A longer name moves the tail; a shorter one pulls it back.
  path = PathOf({{1, "Root"}, {2, "a"}, {3, "tail"}});
  // The component grows from 12 to 28 bytes (8 + 19 = 27, padded), so "tail" has to move up by 16
  // bytes before the new name is written, or it would be overwritten.
  path.SetComponentName(1, "a much longer name");
  EXPECT_EQ(std::string(TQ::YString(path)), "Root\\a much longer name\\tail");
  path.SetComponentName(1, "x");
  EXPECT_EQ(std::string(TQ::YString(path)), "Root\\x\\tail");
  // With "x" the component is back to 12 bytes, so the record measures 52 bytes and no gap is left
  // before the tail.
  EXPECT_EQ(EntGetPathLength(static_cast<const _tagDTBPATH_HDR*>(path)), 8u + 16u + 12u + 16u);
  // The path has no host until the leaf is given class 1027; that must come first for
  // SetHostComponentName to find a component to rename.
  path.SetComponentClassId(2, 1027);
  path.SetHostComponentName("host");
  EXPECT_EQ(path.GetHostComponentIndex(), 2u);
  EXPECT_EQ(std::string(path.GetLeafComponentName()), "host");

  // Names are cut to 255 bytes of whole characters.
  std::string name = "a";
  // The name becomes 1 + 200 * 2 = 401 bytes. The single "a" in front makes 255 fall on a
  // character boundary, 1 + 127 * 2, so the expected cut is exactly the first 255 bytes.
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
  path.SetLeafComponentName(name.c_str());
  EXPECT_EQ(std::string(path.GetLeafComponentName()), name.substr(0, 255));

  path = PathOf({{1, "a"}, {2, "b"}, {3, "c"}});
  path.RemoveComponent(1);
  EXPECT_EQ(std::string(TQ::YString(path)), "a\\c");
  // An index past the end is ignored without an error, and the count stays 2.
  path.RemoveComponent(7);
  EXPECT_EQ(path.GetComponentCount(), 2u);
  // The argument is the index of the component that becomes the first one, so "a" goes and "c"
  // stays.
  path.RemovePreceedingComponents(1);
  EXPECT_EQ(std::string(TQ::YString(path)), "c");
  path.RemoveLeafComponent();
  EXPECT_EQ(path.GetComponentCount(), 0u);
  // Once the last component is removed, the record can no longer be obtained, just as for a path
  // that was never set.
  EXPECT_EQ(CodeOf([&] { static_cast<const _tagDTBPATH_HDR*>(path); }), 36u);

  DTB::YEntPath both = PathOf({{1, "a"}});
  both += PathOf({{2, "b"}, {3, "c"}});
  // Appending a path to itself leaves it unchanged; the text is not doubled.
  both += both;
  EXPECT_EQ(std::string(TQ::YString(both)), "a\\b\\c");
}

TEST(YEntPathLocal, ComponentsThatOutgrowTheBufferGive1058AndChangeNothing) {
  std::string name(200, 'n');
  DTB::YEntPath path;
  // A 200-character name takes 8 + 201 = 209 bytes, padded to 212. Of the 4088 bytes behind the
  // header, 19 such components use 4028 and leave 60; the 40-character one takes 52 of those.
  const uint32_t fit = (4096u - 8u) / 212u;
  for (uint32_t i = 0; i < fit; ++i) path.AddComponent(Component(1, name.c_str()));
  path.AddComponent(Component(1, std::string(40, 'm').c_str()));  // 8 bytes left
  EXPECT_EQ(CodeOf([&] { path.AddComponent(Component(1, name.c_str())); }), 1058u);
  const std::string before = TQ::YString(path);
  // The new name needs 8 + 256 = 264 bytes in place of 212. The 52 extra bytes do not fit in the 8
  // that are free, so the check has to come before the tail is moved.
  std::string longer(255, 'l');
  EXPECT_EQ(CodeOf([&] { path.SetComponentName(0, longer.c_str()); }), 1058u);
  EXPECT_EQ(std::string(TQ::YString(path)), before);
}

TEST(YEntPathLocal, VisitCallsWithGrowingPrefixes) {
  const DTB::YEntPath path = PathOf({{1, "a"}, {2, "b"}, {3, "c"}});
  std::vector<std::string> seen;
  auto record = [&](const DTB::YEntPath& prefix) {
    seen.push_back(TQ::YString(prefix));
    return true;
  };
  // The prefix at index i holds components 0 to i, so starting at 1 the first call gets "a\b". The
  // return value is the index where the walk stopped: 3 means it went through all components.
  EXPECT_EQ(path.Visit(record, 1, 0xFFFFFFFF), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a\\b", "a\\b\\c"}));
  seen.clear();
  // The callback returns false on its second call, at index 1, and that index is returned. The
  // recording comes first in the condition, so the size already includes the current prefix.
  EXPECT_EQ(path.Visit([&](const DTB::YEntPath& p) { return record(p) && seen.size() < 2; }, 0, 9),
            1u);
  // Here the limit and not the callback ends the walk after index 0, which also gives 1.
  EXPECT_EQ(path.Visit(record, 0, 1), 1u);
  EXPECT_THROW(path.Visit(nullptr, 0, 9), std::bad_function_call);
}

TEST(YEntPathLocal, BuffersAndRecordsThatRunPastTheirBoundsGive36) {
  DTB::YEntPath path;
  // The buffer has a fixed 4096 bytes; a request for one more is refused and leaves the size as it
  // was.
  EXPECT_EQ(CodeOf([&] { path.GetBuffer(4097); }), 36u);
  EXPECT_EQ(path.GetByteSize(), 4096u);

  // The data length excludes the 8-byte header, so 4089 is one too many. With 16 bytes the first
  // component uses 12 and leaves 4, too few for a second. With 10 bytes even the first, of 12,
  // does not fit.
  struct Case {
    const char* what;
    uint32_t dataLength, count;
  } cases[] = {
      {"data length past the buffer", 4096 - 8 + 1, 1},
      {"count past the data length", 16, 2},
      {"component past the data length", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _tagDTBPATH_HDR* header = path.GetBuffer(4096);
    // Filling with a non-zero byte means a walk that strays past the valid component meets no
    // terminator, so only the bounds checks can stop it.
    memset(header, 'x', 4096);  // names without a NUL
    header->dataLength = c.dataLength;
    header->count = c.count;
    auto* first = reinterpret_cast<_tagDTBCOMP*>(header + 1);
    first->classId = 1;
    first->name[0] = 'a';
    first->name[1] = 0;  // one component of 12 bytes
    // Putting the buffer back accepts the inconsistent record; the errors come from the calls that
    // later read it.
    path.PutBuffer();
    EXPECT_EQ(CodeOf([&] { path.GetLeafComponent(); }), 36u);
    EXPECT_EQ(CodeOf([&] { TQ::YString text = path; }), 36u);
    // Copy and comparison share one lambda, so the check holds whichever of the two detects the
    // bad record.
    EXPECT_EQ(CodeOf([&] {
                DTB::YEntPath copy(path);
                copy == path;
              }),
              36u);
    EXPECT_EQ(CodeOf([&] { path.AddComponent(Component(1, "b")); }), 36u);
  }

  // A caller's record is checked within its own data length.
  std::vector<uint8_t> bytes(8 + 12, 0);
  auto* header = reinterpret_cast<_tagDTBPATH_HDR*>(bytes.data());
  header->dataLength = 12;
  header->count = 2;
  reinterpret_cast<_tagDTBCOMP*>(header + 1)->name[0] = 'a';
  // The constructor takes the record despite its false count. Index 1 is below that count of 2, so
  // reading it gives 36 for running out of data rather than 1032 for a bad index.
  DTB::YEntPath copied(header);
  EXPECT_EQ(CodeOf([&] { copied.GetComponent(1u); }), 36u);
  EXPECT_EQ(CodeOf([&] { DTB::YEntPath::ConvertToDisplayPath(header, 0, false); }), 36u);
  header->count = 1;
  EXPECT_EQ(std::string(DTB::YEntPath::ConvertToDisplayPath(header, 0, false)), "a");
}

// Fixture for the operations that talk to the catalog. Replies are scripted beforehand, and the
// tests check both the resulting path and which commands were sent.
class YEntPathTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    view_ = PreparedView();
    context_view_ = DTB::YEntView(view_);
  }

  // Copies the record including its 8-byte header, in the form the scripted replies carry a path.
  // The copy matters because the pointer refers to the path's own storage, and callers pass
  // temporaries.
  static std::vector<uint8_t> RecordBytes(const DTB::YEntPath& path) {
    const auto* record = static_cast<const _tagDTBPATH_HDR*>(path);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(at, at + EntGetPathLength(record));
  }
  // A reply of command 58: the id, then the path.
  static ScriptedReply FromDisplayReply(const _tagGuid& id, const DTB::YEntPath& path) {
    ScriptedReply reply{0, BytesOf(id), -1};
    std::vector<uint8_t> record = RecordBytes(path);
    reply.payload.insert(reply.payload.end(), record.begin(), record.end());
    return reply;
  }
  // Returns the text carried by the latest request, read up to its terminator. A display request
  // must have been sent before this is called.
  std::string SentDisplayText() const {
    const SentCommand& sent = catalog_->Last(DTBCMD_PATH_FROM_DISPLAY);
    return reinterpret_cast<const char*>(sent.As<_tagDTBCMD_FIND_PATH>()->trailing);
  }

  uint64_t view_ = 0;
  DTB::YEntView context_view_;
  _tagGuid id_{{0x1002, 1, 2, 3}};
};

TEST_F(YEntPathTest, GetPathKnowsTheIdUntilTheNextAppend) {
  catalog_->Script(DTBCMD_GET_PATH, {0, RecordBytes(PathOf({{1, "Root"}, {1027, "h"}})), -1});
  DTB::YEntPath path(context_view_, id_, 0);
  // The path was fetched by id, so the id is already known and both forms of GetObjectId answer
  // locally. The command list below proves it: one path request and no mapping.
  EXPECT_EQ(path.GetObjectId()->word[3], 3u);
  EXPECT_EQ(path.GetObjectId(context_view_, false)->word[3], 3u);
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_GET_PATH});
  // After the append the path names another object, so the remembered id is dropped; keeping it
  // would return the id of the parent.
  path.AddComponent(Component(1538, "C:"));
  EXPECT_EQ(CodeOf([&] { path.GetObjectId(); }), 36u);
  path.RemoveComponent(9);
  EXPECT_EQ(CodeOf([&] { path.GetObjectId(); }), 36u);
}

TEST_F(YEntPathTest, GetObjectIdMapsOnceAndAFailureKeepsTheFlagClear) {
  const DTB::YEntPath path = PathOf({{1, "Root"}, {1027, "h"}});
  // The first mapping fails, and the failure must not be remembered as a known id: the next call
  // has to ask again.
  catalog_->Script(DTBCMD_MAP_PATH, {64, {}, -1});
  EXPECT_EQ(CodeOf([&] { path.GetObjectId(context_view_, true); }), 64u);
  // The boolean argument travels in the request as the find field, 1 for true.
  EXPECT_EQ(catalog_->Last(DTBCMD_MAP_PATH).As<_tagDTBCMD_FIND_PATH>()->find, 1u);
  catalog_->Script(DTBCMD_MAP_PATH, {0, BytesOf(id_), -1});
  EXPECT_EQ(path.GetObjectId(context_view_, false)->word[3], 3u);
  EXPECT_EQ(path.GetObjectId(context_view_, false)->word[3], 3u);
  // Three calls produce two requests, the failed one and the first successful one. The last call
  // is answered from the id kept in the path, although the path is const.
  const std::vector<uint32_t> maps{DTBCMD_MAP_PATH, DTBCMD_MAP_PATH};
  EXPECT_EQ(catalog_->Commands(), maps);
  EXPECT_EQ(path.GetObjectId()->word[3], 3u);
}

TEST_F(YEntPathTest, HostObjectIdResolvesThePrefixUpToTheHost) {
  const DTB::YEntPath hostless = PathOf({{1, "Root"}, {1538, "C:"}});
  // The missing host is noticed locally with code 64, before a command is sent.
  EXPECT_EQ(CodeOf([&] { hostless.GetHostObjectId(context_view_); }), 64u);
  EXPECT_TRUE(catalog_->Commands().empty());

  const DTB::YEntPath path = PathOf({{1, "Root"}, {1027, "h"}, {1538, "C:"}});
  catalog_->Script(DTBCMD_MAP_PATH, {0, BytesOf(id_), -1});
  EXPECT_EQ(path.GetHostObjectId(context_view_)->word[3], 3u);
  const auto* sent = reinterpret_cast<const _tagDTBPATH_HDR*>(
      catalog_->Last(DTBCMD_MAP_PATH).As<_tagDTBCMD_FIND_PATH>()->trailing);
  // Only "Root" and "h" are sent, so the reply is the host's id. It must not be kept as the id of
  // the full path, which is why the call below still throws.
  EXPECT_EQ(sent->count, 2u);
  EXPECT_EQ(CodeOf([&] { path.GetObjectId(); }), 36u);
}

TEST_F(YEntPathTest, DisplayTextIsTheGivenTextUntilItIsRebuilt) {
  const DTB::YEntPath normalized = PathOf({{1, "Root"}, {1538, "a"}, {1539, "b"}});
  DTB::YEntPath path(TQ::YString("a/b"));
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, FromDisplayReply(id_, normalized));
  path.Normalize(context_view_, true);
  // The text goes out with its forward slash, exactly as given, and not as rebuilt from the
  // components.
  EXPECT_EQ(SentDisplayText(), "a/b");
  EXPECT_TRUE(path == normalized);
  EXPECT_EQ(path.GetObjectId()->word[3], 3u);

  path = TQ::YString("a/b");
  // Once the assigned path has been converted to text, the rebuilt form with backslashes is what
  // the next Normalize sends.
  EXPECT_EQ(std::string(TQ::YString(path)), "a\\b");
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, FromDisplayReply(id_, normalized));
  path.Normalize(context_view_, false);
  EXPECT_EQ(SentDisplayText(), "a\\b");

  // A path put in by record has no text; Normalize builds it.
  DTB::YEntPath byRecord(static_cast<const _tagDTBPATH_HDR*>(PathOf({{0, "x"}, {0, "y"}})));
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, {64, {}, -1});
  EXPECT_EQ(CodeOf([&] { byRecord.Normalize(context_view_, true); }), 64u);
  EXPECT_EQ(SentDisplayText(), "x\\y");
  // A failed Normalize leaves the object id unknown.
  EXPECT_EQ(CodeOf([&] { byRecord.GetObjectId(); }), 36u);
}

TEST_F(YEntPathTest, ConstructionFromADisplayTextAsksTheCatalog) {
  const DTB::YEntPath normalized = PathOf({{1, "Root"}, {1027, "node"}});
  // Scripted before the path is declared, because the constructor itself sends the request.
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, FromDisplayReply(id_, normalized));
  DTB::YEntPath path(context_view_, "%Network%\\node", true);
  EXPECT_EQ(SentDisplayText(), "%Network%\\node");
  EXPECT_TRUE(path == normalized);
  EXPECT_EQ(path.GetObjectId()->word[3], 3u);
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, {1004, {}, -1});
  // A refusal by the catalog leaves the constructor as an exception with the catalog's code, so no
  // half-built path remains.
  EXPECT_EQ(CodeOf([&] { DTB::YEntPath(context_view_, "nowhere", true); }), 1004u);
}

}  // namespace
