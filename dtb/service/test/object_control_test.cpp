// Object control: the default host and target answers, a link replaced by
// its target before the class is asked, runs refused while shutting down,
// the owner rule of close, and command 12's refusals and reply length.
#include "dtb/service/object_control.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dtb/service/command_handlers.h"
#include "dtb/service/event_handler.h"
#include "dtb/service/links.h"
#include "dtb/service/test/support/catalog_fixture.h"
#include "dtb/service/views.h"

namespace {

// Sends control codes to objects through the catalog calls, views and the command handler, and
// checks the status and the variants that come back. The tests work on a folder under an agent
// under a host, so the host is found two levels up. To see whether a class was asked at all, a
// test swaps the class's control operation for a counter; teardown puts the operation back and
// clears the shutdown state, since both outlive a single test.
uint32_t g_asked = 0;
uint32_t CountingControl(void*) {
  ++g_asked;
  return 0;
}

class ObjectControlTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Add(root_, 1027, "host", &host_), 0u);
    ASSERT_EQ(Add(host_, 1815, "agent", &agent_), 0u);
    ASSERT_EQ(Add(agent_, 1538, "folder", &folder_), 0u);
    g_asked = 0;
  }
  void TearDown() override {
    DtbState().shuttingDown = 0;
    if (counted_) counted_->operations[DTB_OP_CONTROL_OBJECT - 1] = saved_;
    CatalogFixture::TearDown();
  }
  // Counts the calls of the class's ControlObject in place of its own.
  void Count(uint32_t classId) {
    // Call it at most once in a test: saved_ holds a single operation, and a second call would
    // lose the first. Operation codes start at 1, the table at 0, hence the minus one.
    counted_ = DtbClsGetClassEx(classId);
    ASSERT_NE(counted_, nullptr);
    saved_ = counted_->operations[DTB_OP_CONTROL_OBJECT - 1];
    counted_->operations[DTB_OP_CONTROL_OBJECT - 1] = CountingControl;
  }
  static _tagGuid IdOf(const _tagVariant& variant) {
    _tagGuid id;
    memcpy(&id, variant.value.bytes, sizeof(id));
    return id;
  }

  _tagGuid host_ = {}, agent_ = {}, folder_ = {};
  _tagDTBCLASS* counted_ = nullptr;
  DTB_CLASS_OPERATION saved_ = nullptr;
};

TEST_F(ObjectControlTest, TheDefaultAnswersTheHostAndTheTargetAndRefusesTheRest) {
  _tagVariant variants[DTB_CONTROL_VARIANTS] = {};
  ASSERT_EQ(DtbClsControlObject(&request_, &folder_, DTB_CONTROL_HOST_ID, variants), 0u);
  EXPECT_EQ(variants[0].type, uint32_t{VARIANT_GUID});
  EXPECT_TRUE(Same(IdOf(variants[0]), host_));

  _tagGuid link, target;
  ASSERT_EQ(DtbClsAddLink(&request_, &folder_, &root_, 0, "shortcut", 0, &link), 0u);
  ASSERT_EQ(DtbClsGetTargetObjectId(&request_, &link, &target), 0u);
  EXPECT_TRUE(Same(target, folder_));
  // An object that is not a link is its own target, so callers need not tell the two apart first.
  ASSERT_EQ(DtbClsGetTargetObjectId(&request_, &folder_, &target), 0u);
  EXPECT_TRUE(Same(target, folder_));

  // Codes the default does not know come back 3 with the variants as sent.
  memset(variants, 0, sizeof(variants));
  // A marker in a variant the call has no use for, to show that a refusal leaves the caller's
  // values alone.
  variants[3].type = VARIANT_ULONG;
  variants[3].value.u32 = 77;
  EXPECT_EQ(DtbClsControlObject(&request_, &folder_, DTB_CONTROL_STOP, variants), 3u);
  EXPECT_EQ(variants[3].value.u32, 77u);
  _tagGuid element;
  EXPECT_EQ(DtbClsGetElementObjectId(&request_, &folder_, 0, &element), 3u);

  // Control code 1 above any host: the lookup's 64.
  EXPECT_EQ(DtbClsControlObject(&request_, &root_, DTB_CONTROL_HOST_ID, variants), 64u);
  _tagGuid missing = folder_;
  // Moves the id past those the fixture added, so it names no object.
  missing.word[3] += 500;
  EXPECT_EQ(DtbClsControlObject(&request_, &missing, DTB_CONTROL_HOST_ID, variants), 1004u);
}

TEST_F(ObjectControlTest, ARunWhileShuttingDownAsksNoClass) {
  Count(1538);
  // Run once before the shutdown to prove that the counter is reached; without it the unchanged
  // count at the end would mean little.
  EXPECT_EQ(DtbClsRunObject(&request_, &folder_, nullptr), 0u);
  EXPECT_EQ(g_asked, 1u);
  PrvDatabaseEventHandler(0x10013, nullptr, nullptr);
  EXPECT_EQ(DtbClsRunObject(&request_, &folder_, nullptr), DTB_STATUS_SHUTTING_DOWN);
  EXPECT_EQ(DtbClsRunObjectEx(&request_, &folder_, &host_, nullptr), DTB_STATUS_SHUTTING_DOWN);
  EXPECT_EQ(g_asked, 1u);
}

TEST_F(ObjectControlTest, CloseNeedsAServerViewOfTheCallersConnection) {
  Count(1538);
  uint64_t view = 0;
  ASSERT_EQ(DtbClsAllocateView(0, 128, &view), 0u);
  _tagDTBREQUEST own;
  ASSERT_EQ(DtbClsGetRequest(0, view, &own), 0u);
  // Gives the view an object, so that closing and saving have a class to ask.
  own.record->objectId = folder_;
  DtbClsPutRequest(&own);
  // A session peer's request: not in process, not the view's owner.
  _tagDTBREQUEST peer = {0x4000100000FFFull, 0, nullptr};
  EXPECT_EQ(DtbClsCloseObject(&peer, view), DTB_STATUS_UNKNOWN_VIEW);
  EXPECT_EQ(DtbClsSaveObject(&peer, view), DTB_STATUS_UNKNOWN_VIEW);
  EXPECT_EQ(g_asked, 0u);
  // Closing asks the class but does not give up the view: the save after it still finds the view,
  // and the release is a separate step.
  EXPECT_EQ(DtbClsCloseObject(&request_, view), 0u);
  EXPECT_EQ(DtbClsSaveObject(&request_, view), 0u);
  EXPECT_EQ(g_asked, 2u);
  EXPECT_EQ(DtbClsReleaseView(view), 0u);
}

TEST_F(ObjectControlTest, CommandTwelveRefusesTheServicesOwnCodesWithAFullReply) {
  alignas(8) uint8_t packet[1024] = {};
  auto* command = reinterpret_cast<_tagDTBCMD_CONTROL_OBJECT*>(packet);
  auto send = [&](uint32_t code, uint32_t length = sizeof(_tagDTBCMD_CONTROL_OBJECT)) {
    // The handler writes its reply over the command in the same buffer, so the packet is built
    // afresh for each row.
    memset(packet, 0, sizeof(packet));
    command->header.commandLength = length;
    command->objectId = folder_;
    command->code = code;
    command->arguments[5].type = VARIANT_ULONG;
    command->arguments[5].value.u32 = 55;
    return PrvControlObjectCommand(nullptr, 0, length, &command->header);
  };
  const auto* reply = reinterpret_cast<const _tagDTBRPL_CONTROL_OBJECT*>(packet);
  struct Row {
    uint32_t code, length, status;
  } rows[] = {
      {0x80000001, sizeof(_tagDTBCMD_CONTROL_OBJECT), 3},
      {DTB_CONTROL_PAUSE, sizeof(_tagDTBCMD_CONTROL_OBJECT), 3},
      {DTB_CONTROL_HOST_ID, sizeof(_tagDTBCMD_CONTROL_OBJECT), 0},
      {DTB_CONTROL_HOST_ID, 100, 36},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(send(row.code, row.length), row.status) << std::hex << row.code;
    // The length is that of a full reply whatever the status, even for the row whose command of
    // 100 bytes is too short and gives 36.
    EXPECT_EQ(command->header.commandLength, 528u) << std::hex << row.code;
    if (row.status == 0) EXPECT_TRUE(Same(IdOf(reply->results[0]), host_));
    // A refused code hands the arguments back as results, so the 55 sent in the sixth variant is
    // still there.
    if (row.status == 3) EXPECT_EQ(reply->results[5].value.u32, 55u) << std::hex << row.code;
  }
}

}  // namespace
