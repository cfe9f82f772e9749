// Support events: which handlers an event reaches.
#include "sup/events.h"

#include <gtest/gtest.h>

#include <vector>

#include "sup/global_data.h"
#include "sup/handle_table.h"
#include "sup/memory.h"

namespace {

// Tags of the handlers reached, in call order. The tests compare the whole sequence, so they also
// pin the order in which handlers run.
std::vector<uint32_t> g_calls;

// Records the handler's own tag and not the event id, so a test can tell which registration was
// reached.
void Count(uint32_t eventId, _tagVariant*, _tagVariant* context) {
  g_calls.push_back(context->value.u32);
}

// The handle tables come up after the memory list and go down before it. The event layer stays off
// here: a test that needs it calls PrvInitEvents itself and ends with PrvDeinitEvents, because the
// tests share one process.
class EventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrvInitMemoryList();
    PrvInitHandleTables();
  }
  static void TearDownTestSuite() {
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
  void SetUp() override { g_calls.clear(); }

  static _tagVariant Tag(uint32_t value) {
    _tagVariant v = {};
    v.type = VARIANT_ULONG;
    v.value.u32 = value;
    return v;
  }
};

// Without PrvInitEvents a registration still succeeds but yields handle 0. Releasing handle 0
// empties the slot, so the second raise adds no call and the count stays at 1.
TEST_F(EventsTest, LayerOffReachesOnlyTheBuiltInSlot) {
  _tagVariant tag = Tag(1);
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateEventHandlerEx(Count, "t", SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID, 0, 0, &tag,
                                      &handle),
            0u);
  EXPECT_EQ(handle, 0u);  // went to the slot
  EXPECT_EQ(SvcRaiseEvent(0x10013, nullptr), 0u);
  EXPECT_EQ(g_calls, std::vector<uint32_t>{1});
  SvcReleaseEventHandler(0);
  SvcRaiseEvent(0x10013, nullptr);
  EXPECT_EQ(g_calls.size(), 1u);
}

// The mask is tested bitwise against the event's high half, and the id must also match unless it
// is the any-id value. 0x30005 shares bit 0x10000 with tag 0 and reaches it; 0x40007 passes the
// mask of tag 2 but not its id, which leaves tag 1.
TEST_F(EventsTest, GroupMaskAndIdFilterHandlers) {
  ASSERT_EQ(PrvInitEvents(), 0u);
  struct {
    uint32_t mask;
    uint32_t id;
  } const handlers[] = {
      {0x10000, SVC_EVENT_ANY_ID},              // tag 0: odd groups
      {SVC_EVENT_ANY_GROUP, SVC_EVENT_ANY_ID},  // tag 1: everything
      {0x40000, 0x40006},                       // tag 2: one id
  };
  for (uint32_t i = 0; i < 3; ++i) {
    _tagVariant tag = Tag(i);
    uint64_t handle = 0;
    ASSERT_EQ(SvcAllocateEventHandlerEx(Count, "t", handlers[i].mask, handlers[i].id, 0, 0, &tag,
                                        &handle),
              0u);
    EXPECT_NE(handle, 0u);
  }
  struct {
    uint32_t event;
    std::vector<uint32_t> reached;
  } const rows[] = {
      {0x10009, {0, 1}}, {0x30005, {0, 1}}, {0x40006, {1, 2}}, {0x40007, {1}}, {0x20001, {1}},
  };
  for (const auto& row : rows) {
    g_calls.clear();
    SvcRaiseEvent(row.event, nullptr);
    EXPECT_EQ(g_calls, row.reached) << std::hex << row.event;
  }
  PrvDeinitEvents();  // releases every handler
  // Starts at 1 so that the expected zero has to come from the call.
  uint32_t count = 1;
  SvcGetResourceCountOfType(HANDLE_TYPE_EVENT, &count);
  EXPECT_EQ(count, 0u);
}

// The handler is tied to an object's handle. Once the object is set not ready the handler is
// passed over, although it has not been released, so the count remains 1.
TEST_F(EventsTest, HandlerOfAnObjectBeingTornDownIsSkipped) {
  ASSERT_EQ(PrvInitEvents(), 0u);
  uint64_t object = 0;
  void* data = nullptr;
  ASSERT_EQ(SvcAllocateResource(HANDLE_TYPE_INSTANCE, 16, "t", &object, &data), 0u);
  ASSERT_EQ(SvcSetResourceReady(HANDLE_TYPE_INSTANCE, object), 0u);
  _tagVariant tag = Tag(5);
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateEventHandler(Count, "t", object, &tag, SVC_EVENT_ANY_GROUP, &handle), 0u);

  SvcRaiseEvent(0x10001, nullptr);
  EXPECT_EQ(g_calls, std::vector<uint32_t>{5});
  SvcSetResourceNotReady(HANDLE_TYPE_INSTANCE, object, nullptr);
  SvcRaiseEvent(0x10001, nullptr);
  EXPECT_EQ(g_calls.size(), 1u);

  SvcReleaseResource(HANDLE_TYPE_INSTANCE, object);
  PrvDeinitEvents();
}

}  // namespace
