// Object control against the scripted catalog: the variants sent and
// copied back, run's read first, and open, save and close of an object in
// a view of its own.
#include "dtb/client/object_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtb/test/support/catalog_suite.h"

namespace {

class ObjectControlTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    view_ = PreparedView();
  }
  // The control codes in the order sent, read from byte 76 of each request. Other commands are
  // skipped, so a read before a control doesn't disturb the list.
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const SentCommand& sent : catalog_->Sent())
      if (sent.id == DTBCMD_CONTROL_OBJECT) codes.push_back(sent.Word(76));
    return codes;
  }

  uint64_t view_ = 0;
  const _tagGuid id_{{DTB_OBJECT_ID_KIND, 1, 1, 42}};
};

TEST_F(ObjectControlTest, NamedControlsSendTheirCodeAndAZeroedArray) {
  struct Case {
    uint32_t (*call)(uint64_t, const _tagGuid*);
    uint32_t code;
  } cases[] = {{EntStopObject, 0x40001},
               {EntPauseObject, 0x40002},
               {EntContinueObject, 0x40003},
               {EntPauseObjectSchedule, 0x40007},
               {EntContinueObjectSchedule, 0x40008},
               {EntRunObjectSchedule, 0x40009}};
  const _tagVariant zero[20] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(c.call(view_, &id_), 0u);
    SentCommand sent = catalog_->Last(DTBCMD_CONTROL_OBJECT);
    // 80 bytes up to and including the code, then 20 variants of 24: 80 + 480 = 560. The array is
    // sent in full even when a control has no arguments.
    ASSERT_EQ(sent.bytes.size(), 560u);
    const auto* request = sent.As<_tagDTBCMD_CONTROL_OBJECT>();
    EXPECT_EQ(request->code, c.code);
    EXPECT_EQ(memcmp(&request->objectId, &id_, 16), 0);
    EXPECT_EQ(memcmp(request->arguments, zero, sizeof(zero)), 0);
  }
}

TEST_F(ObjectControlTest, StopWithCcodeSendsItInVariantZeroAlone) {
  ASSERT_EQ(EntStopObjectWithCcode(view_, &id_, 1223), 0u);
  const auto* request = catalog_->Last(DTBCMD_CONTROL_OBJECT).As<_tagDTBCMD_CONTROL_OBJECT>();
  EXPECT_EQ(request->code, 0x40001u);
  EXPECT_EQ(request->arguments[0].type, 13u);
  EXPECT_EQ(request->arguments[0].reserved, 0u);
  EXPECT_EQ(request->arguments[0].value.u32, 1223u);
  // The other 19 variants must be zero, so no stale bytes go out with the code.
  const _tagVariant zero[19] = {};
  EXPECT_EQ(memcmp(&request->arguments[1], zero, sizeof(zero)), 0);
}

TEST_F(ObjectControlTest, RunOfAMissingObjectGivesTheReadFailureAndSendsNoControl) {
  // Run reads the object first and passes on that failure. Once the object exists, the same call
  // sends its control, so the list of codes holds one entry for two runs.
  EXPECT_EQ(EntRunObject(view_, &id_), 1004u);
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_GET_OBJECT});
  _tagGuid id = catalog_->Put({{DTB_OBJECT_ID_KIND, 1, 1, 10}}, "job");
  EXPECT_EQ(EntRunObject(view_, &id), 0u);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{0x40000});
}

TEST_F(ObjectControlTest, ExFormsStopAtTheFirstFailureAndCountZeroSendsNothing) {
  // A count of zero returns before the array is looked at, so null is accepted.
  EXPECT_EQ(EntStopObjectEx(view_, 0, nullptr), 0u);
  EXPECT_TRUE(catalog_->Commands().empty());
  _tagGuid ids[3] = {id_, id_, id_};
  // Scripted replies are used up in order: the first id succeeds, the second gets 1034, and the
  // third is never sent. Hence two codes for three ids.
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {0, std::vector<uint8_t>(480), -1});
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {1034, std::vector<uint8_t>(480), -1});
  EXPECT_EQ(EntPauseObjectEx(view_, 3, ids), 1034u);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x40002, 0x40002}));
}

TEST_F(ObjectControlTest, ControlCopiesBackWhatTheReplyHoldsWhateverTheStatus) {
  _tagVariant variants[20] = {};
  // A marker that the reply's zeros must overwrite, showing that the copy goes beyond variant 0.
  // The failure status 1005 doesn't prevent it.
  variants[3].type = 13;
  std::vector<uint8_t> answer(480, 0);
  answer[0] = 6;  // variant 0's type
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {1005, answer, -1});
  EXPECT_EQ(EntControlObject(view_, &id_, 0x40000, variants), 1005u);
  EXPECT_EQ(variants[0].type, 6u);
  EXPECT_EQ(variants[3].type, 0u);

  // A reply of the bare header holds none: the array stays as it was.
  _tagVariant before[20];
  // Each type gets its own number, so a variant that was not replaced can be told by its index:
  // variant 2 holds 102.
  for (uint32_t i = 0; i < 20; ++i) variants[i].type = 100 + i;
  memcpy(before, variants, sizeof(before));
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {0, {}, -1});
  EXPECT_EQ(EntControlObject(view_, &id_, 0x40000, variants), 0u);
  EXPECT_EQ(memcmp(before, variants, sizeof(before)), 0);
  // Only the variants that arrived whole are copied.
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {0, std::vector<uint8_t>(60, 0), -1});
  EXPECT_EQ(EntControlObject(view_, &id_, 0x40000, variants), 0u);
  // 60 bytes hold two whole variants of 24; the 12 left over are dropped. Variants 0 and 1 are
  // replaced, and variant 2 keeps its 102.
  EXPECT_EQ(variants[1].type, 0u);
  EXPECT_EQ(variants[2].type, 102u);
}

TEST_F(ObjectControlTest, HostTargetAndLinkIdsComeFromVariantZero) {
  _tagGuid host{};
  ASSERT_EQ(EntGetHostObjectId(view_, &id_, &host), 0u);
  EXPECT_EQ(memcmp(&host, &ScriptedCatalog::HostId(), 16), 0);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{1});
  _tagGuid target{{1, 2, 3, 4}};
  std::vector<uint8_t> answer(480, 0);
  // A variant's value starts at byte 8, and the id's fourth word is 12 bytes further on.
  answer[8 + 12] = 9;
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {0, answer, -1});
  ASSERT_EQ(EntGetTargetObjectId(view_, &id_, &target), 0u);
  EXPECT_EQ(target.word[3], 9u);
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {64, answer, -1});
  _tagGuid link{{1, 2, 3, 4}};
  EXPECT_EQ(EntGetLinkObjectId(view_, &id_, &link), 64u);
  EXPECT_EQ(link.word[0], 1u) << "written only on success";
  // Target and link ids are asked for with the same code, 2; the host id uses 1.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 2, 2}));
}

TEST_F(ObjectControlTest, OpenSaveCloseGoThroughTheirViewsAndFreeTheOpenedView) {
  uint64_t opened = 0;
  ASSERT_EQ(EntOpenObject(view_, &id_, &opened), 0u);
  uint64_t server = 0;
  _tagENTVIEW* record = nullptr;
  ASSERT_EQ(SvcGetPointer(DTB_HANDLE_VIEW, opened, &record), 0u);
  EXPECT_EQ(record->openedObject, 1u);
  EXPECT_EQ(memcmp(&record->openedObjectId, &id_, 16), 0);
  // Copied while the record is held. Each SvcGetPointer that succeeds is matched by SvcPutPointer
  // before the view is used again, and record is not read after that.
  server = record->serverView;
  uint64_t firstServer = 0;
  SvcPutPointer(DTB_HANDLE_VIEW, opened, &record);
  ASSERT_EQ(SvcGetPointer(DTB_HANDLE_VIEW, view_, &record), 0u);
  firstServer = record->serverView;
  SvcPutPointer(DTB_HANDLE_VIEW, view_, &record);

  // Save goes through the opened view and names that view's server handle in variant 0.
  ASSERT_EQ(EntSaveObject(opened), 0u);
  const auto* save = catalog_->Last(DTBCMD_CONTROL_OBJECT).As<_tagDTBCMD_CONTROL_OBJECT>();
  EXPECT_EQ(uint64_t{save->view}, server);
  EXPECT_EQ(save->arguments[0].type, 14u);
  EXPECT_EQ(save->arguments[0].value.u64.low, static_cast<uint32_t>(server));

  ASSERT_EQ(EntCloseObject(view_, opened), 0u);
  const auto* close = catalog_->Last(DTBCMD_CONTROL_OBJECT).As<_tagDTBCMD_CONTROL_OBJECT>();
  // Close goes through the view the object was opened from, not the opened one, but still names
  // the object that was opened.
  EXPECT_EQ(uint64_t{close->view}, firstServer);
  EXPECT_EQ(close->arguments[0].type, 14u);
  EXPECT_EQ(memcmp(&close->objectId, &id_, 16), 0);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x40004, 0x40006, 0x40005}));
  // The service released the opened view with the object: no release sent.
  EXPECT_EQ(catalog_->Last(DTBCMD_VIEW).id, 0u);
  // The local handle is gone as well, so opened must not be used after the close.
  EXPECT_NE(SvcGetPointer(DTB_HANDLE_VIEW, opened, &record), 0u);
}

TEST_F(ObjectControlTest, CloseWithAPlainViewGives36AndFreesIt) {
  uint64_t plain = 0;
  ASSERT_EQ(EntAllocateView(context_, nullptr, DTB_VIEW_CATALOG, &plain), 0u);
  // A view with no object opened in it is refused with 36 before a control is sent. Save leaves
  // the view alone, while close frees it even so: the caller loses the handle despite the error.
  EXPECT_EQ(EntSaveObject(plain), 36u);
  EXPECT_EQ(EntCloseObject(view_, plain), 36u);
  EXPECT_TRUE(Codes().empty());
  _tagENTVIEW* record = nullptr;
  EXPECT_NE(SvcGetPointer(DTB_HANDLE_VIEW, plain, &record), 0u);
}

TEST_F(ObjectControlTest, FailedCloseStillFreesTheOpenedView) {
  uint64_t opened = 0;
  ASSERT_EQ(EntOpenObject(view_, &id_, &opened), 0u);
  // Cleared so that the list below shows the close alone: one control and no separate release of
  // the view. The service's status reaches the caller, but the handle is freed all the same.
  catalog_->Clear();
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {1035, std::vector<uint8_t>(480), -1});
  EXPECT_EQ(EntCloseObject(view_, opened), 1035u);
  EXPECT_EQ(catalog_->Commands(), std::vector<uint32_t>{DTBCMD_CONTROL_OBJECT});
  _tagENTVIEW* record = nullptr;
  EXPECT_NE(SvcGetPointer(DTB_HANDLE_VIEW, opened, &record), 0u);
}

TEST_F(ObjectControlTest, FailedOpenLeavesNoView) {
  uint32_t before = 0, after = 0;
  // The open takes a view before its control can fail. Comparing the counts shows that this view
  // was given back, which the caller couldn't do, as opened is left at 7.
  SvcGetResourceCountOfType(DTB_HANDLE_VIEW, &before);
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {1034, std::vector<uint8_t>(480), -1});
  uint64_t opened = 7;
  EXPECT_EQ(EntOpenObject(view_, &id_, &opened), 1034u);
  EXPECT_EQ(opened, 7u);
  SvcGetResourceCountOfType(DTB_HANDLE_VIEW, &after);
  EXPECT_EQ(after, before);
}

}  // namespace
