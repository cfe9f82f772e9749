// Catalog utilities against the scripted catalog: fixed and host ids,
// typed properties and the restore option records.
#include "dtb++/client/y_ent_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dtb/client/property_calls.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"

namespace {

// Runs YEntUtil against a scripted catalog that holds one network, two hosts and a storage group
// object under SERVER1. Tests put a property record with Store, call the utility and read the
// record back with Stored, or look at the commands the catalog has recorded. The decoys matter: a
// non-host object shares the name of SERVER1 apart from case, and a host-class object sits below a
// host instead of the network.
class YEntUtilTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    network_ = DTB::YEntUtil::GetFixedObjectId(DTB::YEntUtil::NETWORK_FIXED_ID);
    catalog_->PutAt(network_, "Network", 1);
    // Another class first, with the name the host has.
    catalog_->Put(network_, "server1", 1538, DTB_OBJ_CONTAINER);
    server_ = catalog_->Put(network_, "SERVER1", 1027, DTB_OBJ_CONTAINER);
    catalog_->Put(server_, "inside", 1027);
    catalog_->Put(network_, "SERVER2", 1027, DTB_OBJ_CONTAINER);
    object_ = catalog_->Put(server_, "First Storage Group", 1815);
    // A view made from a handle does not own it, so the temporary can go away without releasing
    // the prepared view.
    view_ = DTB::YEntView(PreparedView());
  }

  template <typename T>
  T Stored(uint32_t propertyId) const {
    T record{};
    // A failed read only marks the test as failed; the record is still returned, and the checks
    // after it run on that.
    EXPECT_EQ(EntGetProperty(view_, &object_, propertyId, sizeof(record), 0, &record), 0u);
    return record;
  }
  template <typename T>
  void Store(uint32_t propertyId, const T& record) {
    // The fatal assertion leaves Store alone, not the test that called it.
    ASSERT_EQ(EntPutProperty(view_, &object_, propertyId, sizeof(record), 0, &record), 0u);
  }

  DTB::YObjId network_;
  _tagGuid server_{}, object_{};
  DTB::YEntView view_;
};

TEST_F(YEntUtilTest, FixedIdsAskNothing) {
  catalog_->Clear();
  const DTB::YObjId id = DTB::YEntUtil::GetFixedObjectId(0xFFFF0002);
  // The number passed in becomes the last field of the id and the other fields are fixed, so the
  // id can be built without a catalog call.
  EXPECT_TRUE((id == _tagGuid{{4098, 0, 0, 0xFFFF0002}}));
  EXPECT_TRUE(catalog_->Commands().empty());
}

TEST_F(YEntUtilTest, FindHostObjectIdMatchesHostsOnlyIgnoringCase) {
  EXPECT_TRUE(DTB::YEntUtil::FindHostObjectId(view_, "server1") == server_);
  EXPECT_EQ(catalog_->Last(DTBCMD_CHILD_OBJECT).As<_tagDTBCMD_CHILD_OBJECT>()->options, 1u);
  // "server" is only the start of a host name, "inside" has the host class but is a child of
  // SERVER1, and "server10" runs past a host name. None may match.
  struct Case {
    const char* name;
  } misses[] = {{"server"}, {"inside"}, {"server10"}};
  for (const Case& c : misses) {
    SCOPED_TRACE(c.name);
    TQ::YError error = Thrown([&] { DTB::YEntUtil::FindHostObjectId(view_, c.name); });
    EXPECT_EQ(error.GetOriginalCcode(), 64u);
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
  }
}

TEST_F(YEntUtilTest, ObjectsByIdAndByDisplayText) {
  EXPECT_STREQ(DTB::YEntUtil::GetObject(view_, DTB::YObjId(server_), 0).name, "SERVER1");
  // An unknown id raises at CRITICAL here, while the failed host lookup in the test before raises
  // at SUP_EXC.
  TQ::YError error =
      Thrown([&] { DTB::YEntUtil::GetObject(view_, DTB::YObjId(4098, 1, 1, 0x7777), 0); });
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});

  std::vector<uint8_t> reply = BytesOf(object_);
  reply.resize(reply.size() + 8, 0);  // an empty path behind the id
  // The scripted answer names object_ whatever text is asked for, so the expected name is that of
  // the storage group and not the "x" of the display text.
  catalog_->Script(DTBCMD_PATH_FROM_DISPLAY, {0, reply, -1});
  EXPECT_STREQ(DTB::YEntUtil::GetObject(view_, TQ::YString("%Network%\\SERVER1\\x"), 0).name,
               "First Storage Group");
}

TEST_F(YEntUtilTest, StorageGroupPathIsCutToWholeCharactersAndClearKeepsIt) {
  _tagDTBPRP_CONFIG_EX2_SG page{};
  // Recognizable values in the agent words show later whether the setter kept the parts of the
  // record it has no business with.
  for (uint32_t i = 0; i < 4; ++i) page.agentWords[i] = 0xA0 + i;
  Store(DTBPRP_CONFIG_EX2_SG, page);
  std::string path;
  for (int i = 0; i < 150; ++i) path += "\xC3\xA9";  // 300 bytes
  DTB::YEntUtil::SetExchangeStorageGroupAlternateRestorePath(view_, object_, path.c_str());
  page = Stored<_tagDTBPRP_CONFIG_EX2_SG>(DTBPRP_CONFIG_EX2_SG);
  // Each character takes two bytes, so 260 bytes are 130 whole characters out of the 150 given.
  EXPECT_EQ(std::string(page.alternateRestorePath), path.substr(0, 260));
  EXPECT_STREQ(page.storageGroupName, "First Storage Group");
  EXPECT_EQ(uint32_t{page.alternateRestorePathFlag}, 1u);
  EXPECT_EQ(uint32_t{page.agentWords[3]}, 0xA3u);
  // Reading the record back cannot show how much the setter sent, so the length is taken from its
  // request.
  EXPECT_EQ(uint32_t{catalog_->Last(DTBCMD_PUT_PROPERTY).As<_tagDTBCMD_PUT_PROPERTY>()->length},
            542u);

  DTB::YEntUtil::ClearExchangeStorageGroupAlternateRestorePath(view_, object_);
  page = Stored<_tagDTBPRP_CONFIG_EX2_SG>(DTBPRP_CONFIG_EX2_SG);
  // Clearing resets only the flag. The old text stays in the record, so the flag and not the text
  // tells whether a path is set.
  EXPECT_EQ(uint32_t{page.alternateRestorePathFlag}, 0u);
  EXPECT_EQ(std::string(page.alternateRestorePath), path.substr(0, 260));
}

TEST_F(YEntUtilTest, SetFunctionsNeedTheRecordAndLeaveItOnAFailedRead) {
  struct Case {
    const char* what;
    std::function<void()> set;
    uint32_t level;
  } cases[] = {
      {"sql login", [&] { DTB::YEntUtil::SetSqlLogin(view_, object_, "sa", "Xy"); }, CRITICAL},
      {"sql path", [&] { DTB::YEntUtil::SetSqlRestoreToFilePath(view_, object_, "D:\\"); },
       CRITICAL},
      {"exchange login", [&] { DTB::YEntUtil::SetVamExchangeLogin(view_, object_, "u", "p"); },
       SUP_EXC},
      {"storage group",
       [&] { DTB::YEntUtil::SetExchangeStorageGroupAlternateRestorePath(view_, object_, "x"); },
       SUP_EXC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No property is stored in this test, so each setter fails at its read with 64. Clearing
    // before each case makes the empty list of puts speak for that setter alone.
    catalog_->Clear();
    TQ::YError error = Thrown(c.set);
    EXPECT_EQ(error.GetOriginalCcode(), 64u);
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, c.level);
    EXPECT_TRUE(catalog_->SubRequests(DTBCMD_PUT_PROPERTY).empty());
  }
  // The exchange login case is run again to check the origin: the error names the shared
  // GetProperty, not the setter that called it.
  EXPECT_STREQ(Thrown(cases[2].set).GetFunction(), "DTB::YEntUtil::GetProperty");
}

TEST_F(YEntUtilTest, LoginsKeepTheOtherBytesAndNeverTraceThePassword) {
  _tagDTBPRP_SQL_OPTIONS sql{};
  // The 0x5A fill and the restore path are marks in fields the login setter must not touch; both
  // are checked after the login is set.
  memset(sql.middle, 0x5A, sizeof(sql.middle));
  strcpy(sql.restoreToFilePath, "D:\\restore");
  Store(DTBPRP_SQL_OPTIONS, sql);
  // The exchange setter needs an existing record and would end in 64 without one, so an empty one
  // is stored first.
  Store(DTBPRP_CONFIG_CNT_VAM_EXCHANGE, _tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE{});
  // The capture starts before the setters run. Both passwords contain "stored-form", so the one
  // search at the end covers the two of them.
  TraceCapture trace({DTB_TRACE, SUP_EXC, CRITICAL, ALL});
  DTB::YEntUtil::SetSqlLogin(view_, object_, "sa", "Pw-stored-form");
  DTB::YEntUtil::SetVamExchangeLogin(view_, object_, "exadmin", "Ex-stored-form");
  EXPECT_EQ(std::string(DTB::YEntUtil::GetSqlUser(view_, object_)), "sa");
  EXPECT_EQ(std::string(DTB::YEntUtil::GetVamExchangeUser(view_, object_)), "exadmin");
  sql = Stored<_tagDTBPRP_SQL_OPTIONS>(DTBPRP_SQL_OPTIONS);
  EXPECT_STREQ(sql.password, "Pw-stored-form");
  EXPECT_EQ(sql.middle[1047], 0x5A);
  EXPECT_STREQ(sql.restoreToFilePath, "D:\\restore");
  DTB::YEntUtil::ClearSqlRestoreToFilePath(view_, object_);
  EXPECT_STREQ(Stored<_tagDTBPRP_SQL_OPTIONS>(DTBPRP_SQL_OPTIONS).restoreToFilePath, "");
  EXPECT_STREQ(Stored<_tagDTBPRP_CONFIG_CNT_VAM_EXCHANGE>(DTBPRP_CONFIG_CNT_VAM_EXCHANGE).password,
               "Ex-stored-form");
  EXPECT_FALSE(trace.Contains("stored-form"));
}

TEST_F(YEntUtilTest, ExchangeDatabaseRestoreOptions) {
  // Clearing needs no stored record.
  DTB::YEntUtil::ClearVamExchangeDBRestoreOptions(view_, object_);
  auto restore = Stored<_tagDTBPRP_VAM_EXC_OBJ_RESTORE>(DTBPRP_VAM_EXC_OBJ_RESTORE);
  // Clearing writes a complete record of 644 zero bytes, not just a changed flag.
  EXPECT_EQ(std::vector<uint8_t>(BytesOf(restore)), std::vector<uint8_t>(644, 0));
  EXPECT_EQ(catalog_->SubRequests(DTBCMD_GET_PROPERTY).size(), 1u);  // only the check above

  TraceCapture trace({CRITICAL});
  DTB::YEntUtil::SetVamExchangeDBRestoreOptions(view_, object_, 3, "db", "second", "third");
  restore = Stored<_tagDTBPRP_VAM_EXC_OBJ_RESTORE>(DTBPRP_VAM_EXC_OBJ_RESTORE);
  EXPECT_EQ(uint32_t{restore.destinationType}, 3u);
  EXPECT_STREQ(restore.text1, "db");
  EXPECT_STREQ(restore.text3, "third");
  // The capture is opened for CRITICAL alone, so the setter's message with the destination type
  // has to appear with just that level.
  EXPECT_TRUE(trace.Contains("desttype 3"));
}

}  // namespace
