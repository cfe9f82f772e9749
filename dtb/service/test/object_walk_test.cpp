// The object walk's options and callback results, and the property walk's
// range and cursor pairing, on a small tree under the root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtb/service/child_iteration.h"
#include "dtb/service/cursors.h"
#include "dtb/service/enum_objects.h"
#include "dtb/service/find_object.h"
#include "dtb/service/object_update.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/views.h"

namespace {

// Builds a tree of seven objects under the root and checks which of them the object walk reports
// and in what order, then does the same for the property walk and its key ranges. A callback gets
// its state through the 64-bit context, a pointer cast to an integer, notes what it is shown and
// steers the walk by its result. Walk wraps one object walk and hands back the names, so that
// whole lists can be compared. Tests that need further objects add them to the tree of SetUp
// before they walk.
struct Seen {
  std::vector<std::string> names;
  std::string skip;      // a name whose subtree the callback skips
  std::string endLevel;  // a name after which the level ends
};

// The name is noted before the result is chosen, so an object that skips its subtree or ends its
// level is still in the list.
uint32_t Record(_tagDTBREQUEST*, _tagDTBOBJECT* object, uint64_t context) {
  Seen* seen = reinterpret_cast<Seen*>(context);
  seen->names.push_back(object->name);
  if (seen->skip == object->name) return DTB_WALK_SKIP;
  if (seen->endLevel == object->name) return DTB_WALK_END_LEVEL;
  return 0;
}

class ObjectWalkTest : public CatalogFixture {
 protected:
  // root
  //   top (folder): a (folder): a1, a2; b (folder): b1; c
  void SetUp() override {
    CatalogFixture::SetUp();
    _tagGuid id;
    ASSERT_EQ(Add(root_, 1538, "top", &top_), 0u);
    ASSERT_EQ(Add(top_, 1538, "a", &a_), 0u);
    // The siblings are added in alphabetical order, so the expected lists fit both the order of
    // adding and the order of names.
    ASSERT_EQ(Add(a_, 1539, "a1", &id), 0u);
    ASSERT_EQ(Add(a_, 1539, "a2", &id), 0u);
    ASSERT_EQ(Add(top_, 1538, "b", &b_), 0u);
    ASSERT_EQ(Add(b_, 1539, "b1", &id), 0u);
    ASSERT_EQ(Add(top_, 1539, "c", &id), 0u);
  }

  // The context is the address of this function's own copy of seen, so the caller's presets stay
  // as they were and the names come back only as the return value.
  std::vector<std::string> Walk(const _tagGuid& start, uint32_t options, Seen seen = {},
                                uint32_t status = 0) {
    EXPECT_EQ(
        DtbClsEnumObject(&request_, &start, options, Record, reinterpret_cast<uint64_t>(&seen)),
        status);
    return seen.names;
  }

  _tagGuid top_ = {}, a_ = {}, b_ = {};
};

using Names = std::vector<std::string>;

TEST_F(ObjectWalkTest, OptionsChooseWhatIsVisitedAndWhereTheWalkDescends) {
  // Without descent the walk still gives the start's own children, but not a1 below them. With
  // leaves only it still passes through a and b, unreported, to reach a1, a2 and b1.
  struct {
    uint32_t options;
    Names names;
  } rows[] = {
      {0, {"top", "a", "a1", "a2", "b", "b1", "c"}},
      {DTB_WALK_NO_START, {"a", "a1", "a2", "b", "b1", "c"}},
      {DTB_WALK_NO_DESCENT, {"top", "a", "b", "c"}},
      {DTB_WALK_CONTAINERS, {"top", "a", "b"}},
      {DTB_WALK_LEAVES, {"a1", "a2", "b1", "c"}},
  };
  for (const auto& row : rows) EXPECT_EQ(Walk(top_, row.options), row.names) << row.options;
  Seen seen;
  EXPECT_EQ(
      DtbClsEnumObjectChildren(&request_, &top_, 0, Record, reinterpret_cast<uint64_t>(&seen)), 0u);
  EXPECT_EQ(seen.names, (Names{"a", "b", "c"}));
}

TEST_F(ObjectWalkTest, CallbackResultsSkipASubtreeEndALevelOrEndTheWalk) {
  Seen skip;
  // a itself is reported, a1 and a2 are not, and the walk goes on with its sibling b.
  skip.skip = "a";
  EXPECT_EQ(Walk(top_, 0, skip), (Names{"top", "a", "b", "b1", "c"}));
  Seen endLevel;
  endLevel.endLevel = "a1";  // a2 is passed over, the level above goes on
  EXPECT_EQ(Walk(top_, 0, endLevel), (Names{"top", "a", "a1", "b", "b1", "c"}));
  Seen skipStart;
  skipStart.skip = "top";
  EXPECT_EQ(Walk(top_, 0, skipStart), (Names{"top"}));
  // A result that is none of the walk's own codes ends the walk and becomes its status, here 1234
  // once a1 is reached.
  auto fail = [](_tagDTBREQUEST*, _tagDTBOBJECT* object, uint64_t) -> uint32_t {
    return std::string(object->name) == "a1" ? 1234u : 0u;
  };
  EXPECT_EQ(DtbClsEnumObject(&request_, &top_, 0, fail, 0), 1234u);
  // This id differs from top_ in its last word only. As the callback returns 0 for names other
  // than a1, a non-zero status must come from the walk's failure to find its start.
  _tagGuid missing = top_;
  missing.word[3] ^= 0x5A5A;
  EXPECT_NE(DtbClsEnumObject(&request_, &missing, 0, fail, 0), 0u);
}

TEST_F(ObjectWalkTest, HostsAndTheirSubtreesAreLeftOutWithOption0x1000) {
  _tagGuid hosts, host, below;
  ASSERT_EQ(Add(top_, 1032, "hosts", &hosts), 0u);
  ASSERT_EQ(Add(hosts, 1027, "host", &host), 0u);
  ASSERT_EQ(Add(host, 1032, "below", &below), 0u);
  const Names all = Walk(top_, DTB_WALK_NO_START);
  // The walk without the option must reach "below" first, otherwise its absence further down would
  // prove nothing.
  ASSERT_NE(std::find(all.begin(), all.end(), "below"), all.end());
  const Names walked = Walk(top_, DTB_WALK_NO_START | DTB_WALK_NO_HOSTS);
  for (const char* name : {"host", "below"})
    EXPECT_EQ(std::find(walked.begin(), walked.end(), name), walked.end()) << name;
  // Names are unique in this tree, so looking each one up again below top_ gives the very object
  // that was walked.
  for (const std::string& name : walked) {
    _tagGuid id;
    ASSERT_EQ(DtbClsFindObject(&request_, &top_, name.c_str(), DTB_FIND_SUBTREE, &id), 0u);
    EXPECT_TRUE(Get(id).object.flags & DTB_OBJ_STAMPED) << name;
  }
}

TEST_F(ObjectWalkTest, FindSearchesTheSubtreeDepthFirstWith0x200) {
  _tagGuid first, second, found;
  ASSERT_EQ(Add(a_, 1539, "twin", &first), 0u);
  ASSERT_EQ(Add(b_, 1539, "twin", &second), 0u);
  // With options 0 only direct children of top_ are searched, and both twins lie one level deeper.
  EXPECT_EQ(DtbClsFindObject(&request_, &top_, "twin", 0, &found), 64u);
  ASSERT_EQ(DtbClsFindObject(&request_, &top_, "TWIN", DTB_FIND_SUBTREE, &found), 0u);
  // The subtree of a is searched before that of b, so its twin wins; the upper-case name shows
  // that case does not matter.
  EXPECT_TRUE(Same(found, first));
  ASSERT_EQ(DtbClsFindObjectEx(&request_, &top_, "b1", 1539, DTB_FIND_SUBTREE, &found), 0u);
  // The name matches but b1 was added with class 1539, so asking for 1538 finds nothing.
  EXPECT_EQ(DtbClsFindObjectEx(&request_, &top_, "b1", 1538, DTB_FIND_SUBTREE, &found), 64u);
}

TEST_F(ObjectWalkTest, AWalkOnTheServiceRequestLeavesTheViewCursorInPlace) {
  _tagDTBOBJECT_WHOLE child;
  _tagGuid parent = top_;
  ASSERT_EQ(DtbClsGetFirstChildObject(&request_, 0, &parent, 0, &child.object), 0u);
  EXPECT_STREQ(child.object.name, "a");
  EXPECT_EQ(Walk(top_, 0).size(), 7u);
  // No parent is given here, so the call goes on from the place the first call left. Had the walk
  // in between moved that place, the name would not be b.
  ASSERT_EQ(DtbClsGetNextChildObject(&request_, 0, 0, &child.object), 0u);
  EXPECT_STREQ(child.object.name, "b");
}

struct PropertySeen {
  std::vector<uint32_t> ids;
  // Zero serves as "do not stop", since NoteProperty compares it with ids that are not zero in
  // these tests.
  uint32_t stopAt = 0;
};

// The id is noted before the comparison, so the property that stops the walk counts as seen. The
// id argument must also agree with the one inside the key.
uint32_t NoteProperty(_tagDTBREQUEST*, const void* key, uint32_t propertyId, uint64_t context) {
  PropertySeen* seen = reinterpret_cast<PropertySeen*>(context);
  EXPECT_EQ(reinterpret_cast<const _tagDTBPROPKEY*>(key)->propertyId, propertyId);
  seen->ids.push_back(propertyId);
  return propertyId == seen->stopAt ? 77 : 0;
}

TEST_F(ObjectWalkTest, PropertyWalkGivesTheRangeInOrderAndKeepsTheCursor) {
  const uint8_t value[4] = {1, 2, 3, 4};
  // The ids are written out of order and include both ends of the range walked below, with
  // 0x0FFFFFFF one short of it.
  for (uint32_t id : {0x20000001u, 0x10000005u, 0x0FFFFFFFu, 0x10000000u, 0x1FFFFFFFu}) {
    _tagDTBPROPOP op = {&request_, a_, id, sizeof(value), value, nullptr};
    ASSERT_EQ(DtbClsPutPersistentProperty(&op), 0u);
  }
  // This id lies inside the range but belongs to b_, so a walk that strayed from a_ would show
  // 0x10000002.
  _tagDTBPROPOP other = {&request_, b_, 0x10000002u, sizeof(value), value, nullptr};
  ASSERT_EQ(DtbClsPutPersistentProperty(&other), 0u);

  PropertySeen seen;
  ASSERT_EQ(DtbClsEnumProperties(&request_, &a_, 0x10000000, 0x1FFFFFFF, NoteProperty,
                                 reinterpret_cast<uint64_t>(&seen)),
            0u);
  EXPECT_EQ(seen.ids, (std::vector<uint32_t>{0x10000000, 0x10000005, 0x1FFFFFFF}));

  // A nested walk inside the callback's walk leaves the outer one in place.
  struct Nested {
    _tagGuid other;
    std::vector<uint32_t> outer;
    size_t inner = 0;
  } nested{b_, {}, 0};
  auto outer = [](_tagDTBREQUEST* request, const void*, uint32_t id, uint64_t context) {
    Nested* n = reinterpret_cast<Nested*>(context);
    n->outer.push_back(id);
    PropertySeen inner;
    DtbClsEnumProperties(request, &n->other, 0, 0xFFFFFFFF, NoteProperty,
                         reinterpret_cast<uint64_t>(&inner));
    n->inner += inner.ids.size();
    return 0u;
  };
  ASSERT_EQ(DtbClsEnumProperties(&request_, &a_, 0, 0xFFFFFFFF, outer,
                                 reinterpret_cast<uint64_t>(&nested)),
            0u);
  EXPECT_EQ(nested.outer.size(), 5u);
  // Each of the five outer calls walks b_, which has one property, so the sum is 5 times 1.
  EXPECT_EQ(nested.inner, 5u);

  PropertySeen stop;
  stop.stopAt = 0x10000005;
  EXPECT_EQ(DtbClsEnumProperties(&request_, &a_, 0, 0xFFFFFFFF, NoteProperty,
                                 reinterpret_cast<uint64_t>(&stop)),
            77u);
  // In key order 0x0FFFFFFF and 0x10000000 come before 0x10000005, which makes the stopping
  // property the third.
  EXPECT_EQ(stop.ids.size(), 3u);
  PropertySeen all;
  ASSERT_EQ(DtbClsEnumProperties(&request_, nullptr, 0, 0xFFFFFFFF, NoteProperty,
                                 reinterpret_cast<uint64_t>(&all)),
            0u);
  // A null object walks the properties of the whole catalog: five on a_, one on b_ and whatever
  // else the catalog holds, hence a lower bound.
  EXPECT_GE(all.ids.size(), 6u);
}

}  // namespace
