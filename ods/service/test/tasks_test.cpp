// Tasks and their job phases over the scripted catalog, with class drivers
// of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ods/service/test/support/ods_service_suite.h"
#include "sup++/thread/y_event.h"
#include "sup/core/variant_qword.h"
#include "sup/net/connection_record.h"
#include "sup/thread/events.h"

namespace {

using TasksTest = OdsServiceSuite;

// Records the task events in order.
struct TaskEvents {
  TaskEvents()
      : subscriber(
            [this](uint32_t id, const _tagVariant* data) {
              // The subscription is to a whole event group, so other ids have to be dropped here.
              if (id != 0x70001 && id != 0x70002) return;
              std::lock_guard<std::mutex> held(lock);
              // The opcode is read for 0x70001 alone; a 0x70002 event is stored with opcode 0.
              // Events may come without data, which is why it is checked.
              seen.push_back({id, data ? VariantQword(data[0]) : 0,
                              id == 0x70001 && data ? data[1].value.u32 : 0});
            },
            EVENT_GROUP_7) {}
  struct Seen {
    uint32_t id;
    uint64_t task;
    uint32_t opcode;
  };
  // Returns a copy under the lock, since events may arrive on another thread than the one checking
  // them.
  std::vector<Seen> Seen_() {
    std::lock_guard<std::mutex> held(lock);
    return seen;
  }
  std::mutex lock;
  std::vector<Seen> seen;
  // Declared last so that the lock and the vector exist before the first event can arrive, and
  // outlive the subscription when the struct is destroyed.
  TQ::YEvent subscriber;
};

TEST_F(TasksTest, AllocateRepliesWithTheHandleAndKeepsTheJobNodeAndOptions) {
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  std::vector<uint8_t> reply;
  ASSERT_EQ(AllocateTask(conn_, job_, &task, &reply), 0u);
  EXPECT_EQ(reply.size(), 56u);
  ASSERT_NE(task, 0u);
  {
    PinnedTask record(task);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->hTask, task);
    EXPECT_EQ(memcmp(&record->jobObjectId, &job_, sizeof(job_)), 0);
    EXPECT_EQ(record->jobClassId, 832u);
    EXPECT_STREQ(record->jobObject.name, "job");
    EXPECT_STREQ(record->nodeObject.name, "node");
    EXPECT_EQ(memcmp(&record->nodeObjectId, &node_, sizeof(node_)), 0);
    // Byte i must be i + 1, the pattern ScriptBvrOptions sends.
    for (uint8_t i = 0; i < ODS_BVR_OPTIONS_SIZE; ++i) EXPECT_EQ(record->bvrOptions[i], i + 1);
    // These values are the ones AllocateTask puts at offsets 64, 80, 88 and 72.
    EXPECT_EQ(record->requestValue1, 0x1111u);
    EXPECT_EQ(record->requestValue2, 0x2222u);
    EXPECT_EQ(record->requestFlags, 0x33u);
    EXPECT_EQ(record->hServerView, 0x9000100000077ull);
    EXPECT_NE(record->hView, 0u);
    EXPECT_NE(record->hContext, 0u);
    EXPECT_NE(record->hTaskLock, 0u);
  }
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
}

TEST_F(TasksTest, ARefusedTicketOrAShortRequestLeavesNoTask) {
  // Compared with the counts before the call rather than with zero, because the fixture may hold
  // contexts and views of its own.
  const uint32_t contexts = CountOf(DTB_HANDLE_CONTEXT), views = CountOf(DTB_HANDLE_VIEW);
  catalog_->Script(DTBCMD_TICKET_LOGIN, {99, {}, -1});
  uint64_t task = 0;
  EXPECT_EQ(AllocateTask(conn_, job_, &task), 99u);
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
  EXPECT_EQ(CountOf(DTB_HANDLE_CONTEXT), contexts);
  EXPECT_EQ(CountOf(DTB_HANDLE_VIEW), views);
  // A 50-byte command 6: nothing read past it.
  EXPECT_EQ(Send(conn_, ODSCMD_TASK_ALLOCATE, 50, [](uint8_t*) {}), 36u);
  // 52 bytes end right after the phase, where the task handle would begin.
  EXPECT_EQ(Send(conn_, ODSCMD_TASK_CONTROL, 52, [](uint8_t*) {}), 36u);
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
}

// Drivers on 5 and 20, 20 failing the backup initialise.
TEST_F(TasksTest, AFailedBeginStopsTheWalkAndEndsTheBegunClasses) {
  FakeDriver five({5}), twenty({20});
  twenty.Fail(IOCMD_ODS_BACKUP_INITIALIZE, 20, 7);
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  // The driver's own status comes back to the caller unchanged.
  EXPECT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 7u);
  EXPECT_EQ(five.Opcodes(5),
            (std::vector<uint32_t>{IOCMD_ODS_BACKUP_INITIALIZE, IOCMD_ODS_BACKUP_END}));
  EXPECT_EQ(twenty.Opcodes(20), (std::vector<uint32_t>{IOCMD_ODS_BACKUP_INITIALIZE}));
  {
    PinnedTask record(task);
    // Class 5 had begun and was ended by the undo, so its phase is back to 0.
    EXPECT_EQ(record->classPhases[5], 0u);
    EXPECT_EQ(record->classPhases[4], 0u);  // the undo ends the free classes too
  }
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
  // The release sends class 20 nothing more, because its begin failed and left no phase to end.
  EXPECT_EQ(twenty.Opcodes(20).size(), 1u);
}

TEST_F(TasksTest, PhasesWithoutDriversMarkEveryClassAndUnknownPhasesAnswer3) {
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  EXPECT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  EXPECT_EQ(Phase(conn_, task, ODS_PHASE_RESTORE_SELECTION), 0u);
  {
    PinnedTask record(task);
    // A class without a driver is no failure: both phases are still marked on it. ASSERT stops at
    // the first wrong class instead of reporting thousands.
    for (uint32_t id = 0; id < ODS_CLASS_COUNT; ++id) ASSERT_EQ(record->classPhases[id], 17u) << id;
  }
  EXPECT_EQ(Phase(conn_, task, 99), 3u);
  EXPECT_EQ(Phase(conn_, task, ODS_PHASE_VERIFY_END), 0u);  // an end without a begin
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
}

TEST_F(TasksTest, ReleaseEndsTheBegunPhasesFromTheTopClassDown) {
  FakeDriver low({3}), high({4000});
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  for (uint32_t phase : {ODS_PHASE_SNAP_BEGIN, ODS_PHASE_BACKUP_INITIALIZE, ODS_PHASE_BACKUP_BEGIN,
                         ODS_PHASE_RESTORE_BEGIN, ODS_PHASE_VERIFY_BEGIN})
    ASSERT_EQ(Phase(conn_, task, phase), 0u) << phase;
  // Leaves just the calls made by the release in both logs.
  low.Clear();
  high.Clear();
  ASSERT_EQ(ReleaseTask(conn_, task), 0u);
  // Snapshot, backup and restore end; the verify phase stays.
  const std::vector<uint32_t> ends{IOCMD_ODS_SNAP_END, IOCMD_ODS_BACKUP_END, IOCMD_ODS_RESTORE_END};
  EXPECT_EQ(low.Opcodes(3), ends);
  EXPECT_EQ(high.Opcodes(4000), ends);
  // Each end goes to the top class first.
  const auto lowCalls = low.Calls(), highCalls = high.Calls();
  // The sizes are asserted first, as the loop below indexes three calls in both logs.
  ASSERT_EQ(lowCalls.size(), 3u);
  ASSERT_EQ(highCalls.size(), 3u);
  // Sequence numbers run across both drivers, so for each end the call to class 4000 must have the
  // lower number than the one to class 3.
  for (size_t i = 0; i < 3; ++i) EXPECT_LT(highCalls[i].sequence, lowCalls[i].sequence) << i;
}

// A failed begin undoes with its own end opcode: the snapshot end for a
// snapshot, the backup end (to the initialised classes) for the others.
TEST_F(TasksTest, AFailedBeginSendsItsUndoToTheBegunClasses) {
  const struct {
    uint32_t phase, opcode, undo;
  } cases[] = {
      {ODS_PHASE_SNAP_BEGIN, IOCMD_ODS_SNAP_BEGIN, IOCMD_ODS_SNAP_END},
      {ODS_PHASE_BACKUP_BEGIN, IOCMD_ODS_BACKUP_BEGIN, IOCMD_ODS_BACKUP_END},
      {ODS_PHASE_RESTORE_BEGIN, IOCMD_ODS_RESTORE_BEGIN, IOCMD_ODS_BACKUP_END},
      {ODS_PHASE_VERIFY_BEGIN, IOCMD_ODS_VERIFY_BEGIN, IOCMD_ODS_BACKUP_END},
  };
  for (const auto& one : cases) {
    // Made inside the loop, so a case starts without the failures of the last one and returns its
    // two instances to the pool of four.
    FakeDriver five({5}), twenty({20});
    twenty.Fail(one.opcode, 20, 7);
    ScriptBvrOptions(*catalog_);
    uint64_t task = 0;
    ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
    // Without this initialise there would be no class for the backup end to go to when a later
    // begin fails.
    ASSERT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
    five.Clear();
    twenty.Clear();
    EXPECT_EQ(Phase(conn_, task, one.phase), 7u) << one.phase;
    // Class 5 accepted the begin before class 20 refused it, so it sees both the begin and its
    // undo.
    EXPECT_EQ(five.Opcodes(5), (std::vector<uint32_t>{one.opcode, one.undo})) << one.phase;
    // The failing class saw the begin; a backup end undoes its initialise.
    const std::vector<uint32_t> failed = one.undo == IOCMD_ODS_BACKUP_END
                                             ? std::vector<uint32_t>{one.opcode, one.undo}
                                             : std::vector<uint32_t>{one.opcode};
    EXPECT_EQ(twenty.Opcodes(20), failed) << one.phase;
    EXPECT_EQ(ReleaseTask(conn_, task), 0u);
  }
}

TEST_F(TasksTest, EventsComeInPhaseOrderAndTwoRacingReleasesReleaseOnce) {
  FakeDriver driver({6});
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  // Subscribed before the first phase, so the log covers all phases and the release.
  TaskEvents events;
  ASSERT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  ASSERT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_END), 0u);
  ASSERT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  // The first release waits in the driver's end while the second comes.
  driver.Hold(IOCMD_ODS_BACKUP_END);
  // Starts at a value other than 0, so the check after the join proves that the thread stored its
  // result.
  std::atomic<uint32_t> first{1};
  std::thread other([&] { first = ReleaseTask(conn_, task); });
  driver.WaitUntilHeld();
  // The first connection is still busy with the held release, so the second release needs its own.
  uint64_t second = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&second), 0u);
  // Returns 0 while the first release is still inside the driver; the losing side neither waits
  // for it nor reports an error.
  EXPECT_EQ(ReleaseTask(second, task), 0u);
  driver.Unhold();
  other.join();
  EXPECT_EQ(first.load(), 0u);
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
  const auto seen = events.Seen_();
  // Three phase commands and one release. The backup end sent by the release raises no phase
  // event, and the second release adds nothing.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].id, 0x70001u);
  EXPECT_EQ(seen[0].task, task);
  EXPECT_EQ(seen[0].opcode, IOCMD_ODS_BACKUP_INITIALIZE);
  EXPECT_EQ(seen[1].opcode, IOCMD_ODS_BACKUP_END);
  EXPECT_EQ(seen[2].opcode, IOCMD_ODS_BACKUP_INITIALIZE);
  EXPECT_EQ(seen[3].id, 0x70002u);
  EXPECT_EQ(seen[3].task, task);
}

TEST_F(TasksTest, AReleaseWaitsForABeginThatADriverHolds) {
  FakeDriver driver({9});
  // Set this early without harm: the initialise below has another opcode and passes.
  driver.Hold(IOCMD_ODS_BACKUP_BEGIN);
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  ASSERT_EQ(Phase(conn_, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  uint64_t second = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&second), 0u);
  // Runs on its own connection, leaving conn_ free for the release that has to overlap with it.
  std::thread begin([&] { EXPECT_EQ(Phase(second, task, ODS_PHASE_BACKUP_BEGIN), 0u); });
  driver.WaitUntilHeld();
  std::atomic<bool> released{false};
  std::thread release([&] {
    EXPECT_EQ(ReleaseTask(conn_, task), 0u);
    released = true;
  });
  // The release has set the cancel bit and waits for the count.
  for (;;) {
    PinnedTask record(task);
    // Either sign ends the loop: the cancel bit, or a task that is already gone. The pin is taken
    // anew in each round, so it is not held while yielding.
    if (!record || (record->taskFlags & ODS_TASK_CANCEL)) break;
    std::this_thread::yield();
  }
  // The begin is still inside the driver here, so a release that had finished would not have
  // waited for it.
  EXPECT_FALSE(released.load());
  driver.Unhold();
  begin.join();
  release.join();
  // The end comes after the begin has returned, never in between.
  EXPECT_EQ(driver.Opcodes(9),
            (std::vector<uint32_t>{IOCMD_ODS_BACKUP_INITIALIZE, IOCMD_ODS_BACKUP_BEGIN,
                                   IOCMD_ODS_BACKUP_END}));
  EXPECT_EQ(SvcReleaseConnection(second), 0u);
}

TEST_F(TasksTest, DummyTasksAreReleasedOnlyByTheirOwnCommand) {
  uint64_t dummy = 0;
  ASSERT_EQ(AllocateDummyTask(conn_, &dummy), 0u);
  // The wrong release command is refused with 36 and leaves the task alive; the later release with
  // the right command still succeeds.
  EXPECT_EQ(ReleaseTask(conn_, dummy), 36u);
  EXPECT_EQ(Phase(conn_, dummy, ODS_PHASE_BACKUP_INITIALIZE), 36u);
  {
    PinnedTask record(dummy);
    ASSERT_TRUE(record);
    // The bit is set by hand to show that the check below answers 0 for a dummy task even when it
    // is marked as cancelled.
    record->taskFlags |= ODS_TASK_CANCEL;
    EXPECT_EQ(record->dummy, 1u);
  }
  EXPECT_EQ(OdsClsCheckTaskCancelByResource(dummy, 0), 0u);
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  EXPECT_EQ(ReleaseTask(conn_, task, ODSCMD_DUMMY_TASK_RELEASE), 36u);
  // The refused release must not have left a cancel mark on the normal task.
  EXPECT_EQ(OdsClsCheckTaskCancelByResource(task, 0), 0u);
  EXPECT_EQ(ReleaseTask(conn_, dummy, ODSCMD_DUMMY_TASK_RELEASE), 0u);
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
}

TEST_F(TasksTest, ClassDataAndCancelChecks) {
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  {
    PinnedTask record(task);
    _tagODSTSK* raw = record.task_;
    // 4095 is the last valid class id and 4096 the first beyond it, which both calls answer with
    // 3000.
    EXPECT_EQ(OdsClsSetClassData(raw, 4095, 0x1234), 0u);
    EXPECT_EQ(OdsClsSetClassData(raw, 4096, 0x1234), 3000u);
    // Starts at a value that neither outcome gives, so a call that leaves it untouched is noticed.
    uint64_t value = 99;
    EXPECT_EQ(OdsClsGetClassData(raw, 4095, &value), 0u);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(OdsClsGetClassData(raw, 4096, &value), 3000u);
    // A failed get clears the value, so 0x1234 from the call before does not linger.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(OdsClsGetClassData(nullptr, 1, &value), 0u);
    // A null task counts as not cancelled.
    EXPECT_EQ(OdsClsCheckTaskCancel(nullptr, 0), 0u);
    EXPECT_EQ(OdsClsCheckTaskCancel(raw, 0), 0u);
  }
  EXPECT_EQ(ReleaseTask(conn_, task), 0u);
}

TEST_F(TasksTest, AnotherSessionsPhasesAndReleasesAre36AndBroadcastNothing) {
  FakeDriver driver({8});
  ScriptBvrOptions(*catalog_);
  uint64_t task = 0, dummy = 0, other = 0;
  ASSERT_EQ(AllocateTask(conn_, job_, &task), 0u);
  ASSERT_EQ(AllocateDummyTask(conn_, &dummy), 0u);
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  {
    // The claim lasts for this block. After it, the same connection is back in the owner's session
    // and the same commands succeed.
    ForeignSession foreign(other);
    EXPECT_EQ(Phase(other, task, ODS_PHASE_BACKUP_INITIALIZE), 36u);
    EXPECT_EQ(ReleaseTask(other, task), 36u);
    EXPECT_EQ(ReleaseTask(other, dummy, ODSCMD_DUMMY_TASK_RELEASE), 36u);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Send(other, ODSCMD_SCAN, 60,
                   [&](uint8_t* at) {
                     Put(at, 48, ODS_SCAN_ALLOCATE);
                     // A scan names its task at offset 52, and the session is checked there as
                     // well.
                     Put(at, 52, task);
                   }),
              36u);
  }
  // Looks at all calls, not just opcodes of class 8: the refusals come before any driver is
  // reached.
  EXPECT_TRUE(driver.Calls().empty());
  // The owner's session: another connection of it may.
  EXPECT_EQ(Phase(other, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  EXPECT_EQ(ReleaseTask(other, task), 0u);
  EXPECT_EQ(ReleaseTask(other, dummy, ODSCMD_DUMMY_TASK_RELEASE), 0u);
  EXPECT_EQ(driver.Opcodes(8),
            (std::vector<uint32_t>{IOCMD_ODS_BACKUP_INITIALIZE, IOCMD_ODS_BACKUP_END}));
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

// A lost connection takes its tasks with it, with their end phases.
TEST_F(TasksTest, ALostConnectionReleasesItsTasks) {
  FakeDriver driver({12});
  ScriptBvrOptions(*catalog_);
  uint64_t other = 0, task = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&other), 0u);
  ASSERT_EQ(AllocateTask(other, job_, &task), 0u);
  ASSERT_EQ(Phase(other, task, ODS_PHASE_BACKUP_INITIALIZE), 0u);
  // Subscribed after the initialise, so the one event expected below is that of the release.
  TaskEvents events;
  // Only the event is raised; the connection itself still exists and is released at the end. The
  // checks follow without a wait, so the tasks must be gone when this returns.
  RaiseConnectionGone(other);
  EXPECT_EQ(driver.Opcodes(12),
            (std::vector<uint32_t>{IOCMD_ODS_BACKUP_INITIALIZE, IOCMD_ODS_BACKUP_END}));
  EXPECT_EQ(CountOf(ODS_TASK_HANDLE_TYPE), 0u);
  ASSERT_EQ(events.Seen_().size(), 1u);
  EXPECT_EQ(events.Seen_()[0].id, 0x70002u);
  EXPECT_EQ(SvcReleaseConnection(other), 0u);
}

}  // namespace
