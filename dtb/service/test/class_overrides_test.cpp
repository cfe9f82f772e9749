// The built-in classes' own operations: names without separators, lock
// words, hosts that keep their place, and the property lengths and
// defaults of hosts and agent objects.
#include "dtb/service/class_overrides.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/object_id.h"
#include "dtb/service/object_locks.h"
#include "dtb/service/put_property.h"
#include "dtb/service/rename_object.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "sup/core/tagged_list.h"

namespace {

// Unscoped with a fixed type, so the values pass as plain uint32_t class ids without casts.
enum : uint32_t {
  kNamedChild = 560,  // a class of 258's that may be added
  kHostGroup = 1026,
  kHost = 1027,
  kContainer = 1814,
  kAgentObject = 1815,
  kFile = 1539,
};

class ClassOverridesTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    // The tests add hosts and host groups below this fixed object, not below the root.
    ASSERT_EQ(DtbClsGetFixedObjectId(&request_, DTB_FIXED_NETWORK, &network_), 0u);
    // The lock list is shared state that the base fixture's setup is followed by here; the lock
    // test stores its DTBLOCK entries in it.
    ASSERT_EQ(SvcInitializeTaggedList(1, sizeof(DTBLOCK), &DtbState().lockList), 0u);
  }
  void TearDown() override {
    // Released before the base fixture is taken down, the reverse of the order in SetUp.
    SvcDeinitializeTaggedList(&DtbState().lockList);
    CatalogFixture::TearDown();
  }
  _tagGuid network_ = {};
};

TEST_F(ClassOverridesTest, NamesOfClass258TakeDashesForSeparators) {
  _tagGuid id;
  // The literal is a\b/c: one backslash and one slash, so both separators are covered, on adding
  // here and on renaming below.
  ASSERT_EQ(Add(root_, kNamedChild, "a\\b/c", &id), 0u);
  EXPECT_STREQ(Get(id).object.name, "a-b-c");
  ASSERT_EQ(DtbClsRenameObject(&request_, &id, 0, "x/y\\z", 0), 0u);
  EXPECT_STREQ(Get(id).object.name, "x-y-z");
  // Classes outside 258 keep their names as given.
  _tagGuid host, file;
  ASSERT_EQ(Add(network_, kHost, "host", &host), 0u);
  // The same backslash stays in a file's name, which shows that the replacement belongs to the
  // class and not to adding in general.
  ASSERT_EQ(Add(host, kFile, "f\\g", &file), 0u);
  EXPECT_STREQ(Get(file).object.name, "f\\g");
}

TEST_F(ClassOverridesTest, LockWordsOfClasses258And260) {
  _tagGuid named, host, file;
  ASSERT_EQ(Add(root_, kNamedChild, "named", &named), 0u);
  ASSERT_EQ(Add(network_, kHost, "host", &host), 0u);
  ASSERT_EQ(Add(host, kFile, "file", &file), 0u);
  EXPECT_EQ(Get(named).object.lockWord, 0u);
  // Nobody has locked the file, yet its lock word is 1, while the unlocked object of class 258's
  // line reads 0. The word therefore does not mean the same for both classes.
  EXPECT_EQ(Get(file).object.lockWord, 1u);
  _tagDTBREQUEST other = request_;
  // A copy of the request with another connection, so that the lock is held by someone other than
  // the reader. The word is then read through request_ and goes 0, 1, 0.
  other.connection = 0x5151;
  ASSERT_EQ(DtbClsLockObject(&other, &named), 0u);
  EXPECT_EQ(Get(named).object.lockWord, 1u);
  ASSERT_EQ(DtbClsUnlockObject(&other, &named), 0u);
  EXPECT_EQ(Get(named).object.lockWord, 0u);
}

TEST_F(ClassOverridesTest, AHostOfAKnownNameJoinsTheExistingOnesParent) {
  _tagGuid first, second, host;
  ASSERT_EQ(Add(network_, kHostGroup, "first", &first), 0u);
  ASSERT_EQ(Add(network_, kHostGroup, "second", &second), 0u);
  ASSERT_EQ(Add(first, kHost, "machine", &host), 0u);
  _tagGuid again;
  // Status 62 comes with a usable id: that of the host already below the first group. The names
  // differ in case only, so the match ignores case.
  EXPECT_EQ(Add(second, kHost, "MACHINE", &again), 62u);
  EXPECT_TRUE(Same(again, host));
  // A new name goes where it was asked to.
  _tagGuid fresh;
  ASSERT_EQ(Add(second, kHost, "other", &fresh), 0u);
  EXPECT_TRUE(Same(Get(fresh).object.parentId, second));
}

TEST_F(ClassOverridesTest, TheHostEntryListReportsItsRealLength) {
  _tagGuid host;
  ASSERT_EQ(Add(network_, kHost, "host", &host), 0u);
  for (uint32_t entries : {0u, 3u, 7u}) {
    SCOPED_TRACE(entries);
    // The value is 280 fixed bytes and 40 for each entry, with the entry count in the last four
    // fixed bytes, at 276. Three entries make 400 bytes, seven make 560.
    std::vector<uint8_t> value(280 + 40 * entries, 0x11);
    memcpy(value.data() + 276, &entries, sizeof(entries));
    ASSERT_EQ(DtbClsPutProperty(&request_, &host, DTB_PROP_HOST_ENTRIES,
                                static_cast<uint32_t>(value.size()), 0, value.data()),
              0u);
    // Larger than the longest value here, 560 bytes, so the delivered length has to come from the
    // count and not from the size asked for.
    std::vector<uint8_t> read(4000);
    uint32_t delivered = 0;
    ASSERT_EQ(DtbClsGetPropertyEx(&request_, &host, nullptr, DTB_PROP_HOST_ENTRIES,
                                  static_cast<uint32_t>(read.size()), 0, &delivered, read.data()),
              0u);
    // The same sum as above in units of eight bytes: for 3 entries (15 + 35) * 8 = 400.
    EXPECT_EQ(delivered, (entries * 5 + 35) * 8);
  }
  // A count beyond what was asked for never lengthens the answer.
  std::vector<uint8_t> value(280, 0);
  // At 40 bytes an entry this count gives 10737418480 bytes, more than 32 bits hold. The answer
  // must still stop at the 400 bytes asked for.
  const uint32_t huge = 0xFFFFFFF;
  memcpy(value.data() + 276, &huge, sizeof(huge));
  ASSERT_EQ(DtbClsPutProperty(&request_, &host, DTB_PROP_HOST_ENTRIES, 280, 0, value.data()), 0u);
  std::vector<uint8_t> read(400);
  uint32_t delivered = 0;
  ASSERT_EQ(DtbClsGetPropertyEx(&request_, &host, nullptr, DTB_PROP_HOST_ENTRIES, 400, 0,
                                &delivered, read.data()),
            0u);
  EXPECT_EQ(delivered, 400u);
}

TEST_F(ClassOverridesTest, AnAgentObjectsMissingRecordCarriesItsName) {
  _tagGuid host, container, object;
  ASSERT_EQ(Add(network_, kHost, "host", &host), 0u);
  ASSERT_EQ(Add(host, kContainer, "File Systems", &container), 0u);
  // Longer than the record's name field, so the default has to cut it: 127 letters and a NUL fill
  // 128 bytes from offset 4.
  const std::string longName(200, 'n');
  ASSERT_EQ(Add(container, kAgentObject, longName, &object), 0u);
  // Filled with 0xEE so that the zeros checked below must have been written by the call.
  std::vector<uint8_t> read(1000, 0xEE);
  uint32_t delivered = 0;
  ASSERT_EQ(DtbClsGetPropertyEx(&request_, &object, nullptr, DTB_PROP_AGENT_RECORD,
                                static_cast<uint32_t>(read.size()), 0, &delivered, read.data()),
            0u);
  EXPECT_EQ(delivered, static_cast<uint32_t>(DTB_AGENT_RECORD_SIZE));
  // The string ends at the first NUL, so this also checks that one follows the 127 letters, at
  // offset 131.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data() + 4)), longName.substr(0, 127));
  EXPECT_EQ(read[0], 0u);
  // The last of 644 bytes, so the default is cleared to its end and not just up to the name.
  EXPECT_EQ(read[643], 0u);
  // A stored record is read as stored.
  std::vector<uint8_t> stored(644, 0x22);
  ASSERT_EQ(DtbClsPutProperty(&request_, &object, DTB_PROP_AGENT_RECORD, 644, 0, stored.data()),
            0u);
  ASSERT_EQ(DtbClsGetPropertyEx(&request_, &object, nullptr, DTB_PROP_AGENT_RECORD, 644, 0,
                                &delivered, read.data()),
            0u);
  // Offset 4 held the letter n of the default a moment ago; 0x22 shows that a stored value
  // replaces the default.
  EXPECT_EQ(read[4], 0x22);
}

}  // namespace
