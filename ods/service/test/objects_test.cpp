// Object control (command 2): allocate, open, close and release, private
// tasks, the attribute stream of a read open and the sender checks.
#include <gtest/gtest.h>

#include "ods/service/test/support/object_suite.h"
#include "sup/core/brand.h"
#include "sup/core/list.h"
#include "sup/core/resource_lock.h"
#include "sup/thread/thread.h"

namespace {

using ObjectsTest = ObjectSuite;

// Sends object requests over the suite's connections and compares the status, the handle counts
// and the calls a FakeDriver recorded. Most tests allocate an object, open it for backup or
// restore on a class number their own driver serves, then close or release it. PinnedObject and
// PinnedTask reach into the service's records, and their blocks end before the handles are
// released. The last test stops and restarts the instance, so tests that need a driver must stay
// ahead of it.
TEST_F(ObjectsTest, AnObjectWithoutATaskGetsAPrivateTaskAndFiveBuffers) {
  const uint64_t object = Allocate(conn_);
  ASSERT_NE(object, 0u);
  {
    PinnedObject record(object);
    ASSERT_NE(record.object_, nullptr);
    EXPECT_EQ(record->hObject, object);
    uint32_t free = 0;
    SvcGetNumberOfItemsInLockedList(&record->freeList, &free);
    // Nothing has been opened yet, so no buffer has left the free list.
    EXPECT_EQ(free, 5u);
    PinnedTask task(record->hTask);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->jobClassId, 833u);
    EXPECT_EQ(task->hTask, record->hTask);
  }
  // The private task counts like one a client allocated. No request names it, so the object's
  // release has to remove it as well.
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 1u);
  EXPECT_EQ(Release(conn_, object), 0u);
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
  EXPECT_NE(Release(conn_, object), 0u);  // the pin failure of a stale handle
}

TEST_F(ObjectsTest, AReadOpenPutsTheTagsAroundTheDriversOwn) {
  FakeDriver driver({20});
  driver.OwnTag(900);
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 20), 0u);
  {
    PinnedObject record(object);
    uint32_t build = 0;
    SvcGetBuildVersion(&build);
    const auto tags = Tags(record->attributes);
    ASSERT_EQ(tags.size(), 7u);
    // The position counts, not just the presence: 1, 5 and 3 come first, then the driver's 900,
    // then 4, 20 and 44, seven in all. Tag 3 carries the class number of the path.
    const std::vector<std::pair<uint32_t, uint32_t>> dwords = {
        {1, 0x57128712}, {5, build}, {3, 20}, {900, 900}};
    for (size_t i = 0; i < dwords.size(); ++i) EXPECT_EQ(tags[i], dwords[i]) << i;
    EXPECT_EQ(tags[4].first, 4u);
    EXPECT_EQ(tags[5], std::make_pair(20u, 0u));
    EXPECT_EQ(tags[6], std::make_pair(44u, 15000u));
    EXPECT_EQ(record->classId, 20u);
    EXPECT_STREQ(record->name, "c20");
    EXPECT_EQ(record->openValue, 0x84u);
  }
  EXPECT_EQ(Release(conn_, object), 0u);
  const auto opcodes = driver.Opcodes(20);
  // The first two calls and the last one are fixed by position; the number of calls between them
  // is left open.
  ASSERT_GE(opcodes.size(), 3u);
  EXPECT_EQ(opcodes[0], uint32_t{IOCMD_ODS_OBJECT_OPEN});
  EXPECT_EQ(opcodes[1], uint32_t{IOCMD_ODS_READ_OBJECT});
  EXPECT_EQ(opcodes.back(), uint32_t{IOCMD_ODS_OBJECT_CLOSE});
}

TEST_F(ObjectsTest, OpenCloseAndOpenAgainOnOneHandle) {
  FakeDriver driver({21});
  ClosedEvents events;
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 21), 0u);
  // The refused second open leaves the first in place, so the close below still has an open object
  // to end.
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 21), 3u);
  EXPECT_EQ(Close(conn_, object, 0x40), 0u);  // the driver's 3085 counts as 0
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 21), 0u);
  EXPECT_EQ(Close(conn_, object, 0), 0u);
  // The object is closed at this point, so 36 is the answer to the mode; an open still in place
  // would give 3.
  EXPECT_EQ(Open(conn_, object, 2, 21), 36u);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 22), 3000u);  // no driver
  EXPECT_EQ(Release(conn_, object), 0u);
  const auto seen = events.Seen();
  // At least two, because the release can add a closed event of its own. Each pair is the object's
  // handle and the value given to the close.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(object, uint64_t{0x40}));
  EXPECT_EQ(seen[1], std::make_pair(object, uint64_t{0}));
}

TEST_F(ObjectsTest, AFailedDriverOpenClosesTheObjectAgain) {
  FakeDriver driver({23});
  driver.Fail(IOCMD_ODS_OBJECT_OPEN, 23, 7);
  const uint64_t object = Allocate(conn_);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 23), 7u);
  // Status 0 takes the scripted failure back. If the failed open had left the object open, the
  // next open would answer 3 instead of 0.
  driver.Fail(IOCMD_ODS_OBJECT_OPEN, 23, 0);
  EXPECT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 23), 0u);
  EXPECT_EQ(Release(conn_, object), 0u);
}

TEST_F(ObjectsTest, AWriteOpenWaitsForTheDataAndNeedsTag20) {
  FakeDriver driver({24});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_RESTORE, 24), 0u);
  // The open answers 0 before the driver has heard of it: the driver's open is put off until the
  // attribute stream has arrived.
  EXPECT_TRUE(driver.Opcodes(24).empty());
  // Closing runs the pending open, which finds no tag 20.
  EXPECT_EQ(Close(conn_, object), uint32_t{SVC_ATTR_NO_ITEM});
  EXPECT_TRUE(driver.Opcodes(24).empty());
  EXPECT_EQ(Release(conn_, object), 0u);
}

TEST_F(ObjectsTest, BadPathsAndForeignHandlesAre36) {
  FakeDriver driver({25});
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0, other = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  const uint64_t object = Allocate(conn_, task);
  ASSERT_NE(object, 0u);
  Request open;
  open.subRequest = ODS_OBJECT_OPEN;
  open.object = object;
  open.mode = ODS_OBJECT_MODE_BACKUP;
  open.path = PathOf({25});
  // One byte less than the fixed part and the path need together, so the path's last byte lies
  // outside the packet.
  open.length = ODS_OBJECT_LENGTH + uint32_t(open.path.size()) - 1;  // cut short
  EXPECT_EQ(Control(conn_, open), 36u);
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  {
    // The second connection counts as another session only inside this block. After it, the same
    // connection may open the object.
    ForeignSession foreign(other);
    Request allocate;
    allocate.task = task;
    EXPECT_EQ(Control(other, allocate), 36u);
    // This lifts the cut, so the 36 below is due to the session alone; the identical request
    // answers 0 after the block.
    open.length = 0;
    EXPECT_EQ(Control(other, open), 36u);
    EXPECT_EQ(Close(other, object), 36u);
  }
  EXPECT_TRUE(driver.Opcodes(25).empty());
  EXPECT_EQ(Control(other, open), 0u);  // another connection of the owner's session
  Request unknown;
  unknown.subRequest = 9;
  EXPECT_EQ(Control(conn_, unknown), 3u);
  // Still the one object from the start: the foreign allocate and the unknown sub-request left
  // none behind.
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 1u);
  // The task's release takes its objects.
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

TEST_F(ObjectsTest, ALostConnectionTakesItsPrivateObjects) {
  FakeDriver driver({26});
  uint64_t other = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  const uint64_t object = Allocate(other);
  ASSERT_EQ(Open(other, object, ODS_OBJECT_MODE_BACKUP, 26), 0u);
  // The object is open when its connection goes. It must disappear without a close or release from
  // the client, and its private task with it.
  RaiseConnectionGone(other);
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
  // The loss takes the objects but not the connection handle, which the test still has to give
  // back.
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

// Nobody reads: the driver fills the five buffers and waits for a sixth,
// until close ends its wait with 66.
TEST_F(ObjectsTest, WithoutReadsTheDriverStopsAtFiveBuffers) {
  FakeDriver driver({28});
  // 8 << 20 is 8 MiB, more than the buffers can take, so the driver cannot reach the end of its
  // data.
  driver.Streams({std::vector<uint8_t>(8 << 20, 8)});
  const uint64_t object = Allocate(conn_);
  ASSERT_EQ(Open(conn_, object, ODS_OBJECT_MODE_BACKUP, 28), 0u);
  for (;;) {
    PinnedObject record(object);
    // The transfer moves buffers while the test looks, so the count is taken under the object's
    // lock. Each turn pins the object anew, and SvcDispatch lets other threads run between two
    // looks.
    SvcLockResourceEx(record->hObjectLock, record->objectLock);
    uint32_t used = 0;
    SvcGetNumberOfItemsInLockedList(&record->usedList, &used);
    SvcUnlockResourceEx(record->hObjectLock, record->objectLock);
    if (used == 5) break;
    SvcDispatch();
  }
  // The attribute buffer and four data buffers; the fifth get waits.
  EXPECT_EQ(driver.Offered().size(), 4u);
  EXPECT_EQ(Close(conn_, object), 66u);
  EXPECT_EQ(Release(conn_, object), 0u);
}

// Last of the program: the drivers do not serve again after the restart.
// A stop with objects open (one private, one under a task) releases them
// with their tasks, and no object, buffer or thread is left behind.
TEST_F(ObjectsTest, AStopWithObjectsOpenLeavesNoObjects) {
  FakeDriver driver({27});
  // Nobody reads these 8 MiB, so the backup transfer is unfinished when the stop comes; the
  // restore object still has its driver open pending.
  driver.Streams({std::vector<uint8_t>(8 << 20, 7)});
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  const uint64_t owned = Allocate(conn_, task), own = Allocate(conn_);
  ASSERT_EQ(Open(conn_, owned, ODS_OBJECT_MODE_BACKUP, 27), 0u);
  ASSERT_EQ(Open(conn_, own, ODS_OBJECT_MODE_RESTORE, 27), 0u);
  ASSERT_EQ(SvcStopInstance(instance_), 0u);
  EXPECT_EQ(CountOf(ODS_OBJECT_HANDLE_TYPE), 0u);
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
  // The test ends with a started instance again: the volume agents first, then the instance
  // itself.
  SvcStartAllInstancesOfType(ODS_VOLUME_AGENT_CLASS, 0);
  ASSERT_EQ(SvcStartInstance(instance_, 0), 0u);
}

}  // namespace
