// Object data stream tasks against the scripted service: allocation and
// release, dummy tasks over a view of their own, owners and copies, and
// the phases with the errors they throw.
#include "ods++/client/y_ent_ods_task.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dtb/client/view.h"
#include "ods++/client/y_ent_ods_backup_task.h"
#include "ods++/client/y_ent_ods_restore_task.h"
#include "ods/test/support/ods_catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

// Logs in for every test and keeps the context's connection, so that tasks can be allocated for
// the two fixed object ids below. These differ only in their last field, so a host sent in place
// of a job would show.
class YEntOdsTaskTest : public OdsCatalogSuite {
 protected:
  void SetUp() override {
    OdsCatalogSuite::SetUp();
    LogIn();
    connection_ = DTB::YEntContext(context_).GetConnection();
  }
  void TearDown() override {
    // Our connection is dropped before the base class takes down what SetUp built first, the
    // reverse of the order there.
    connection_ = TQ::YConnection();
    OdsCatalogSuite::TearDown();
  }

  // The next allocation answers with this handle.
  void NextTask(uint64_t handle) { ods_->Script(ODSCMD_TASK_ALLOCATE, {0, BytesOf(handle), -1}); }
  // Passes fixed arguments, so the tests can look for them in the sent bytes: job_ at offset 48
  // and 0x77 at offset 72. The handle comes from the scripted reply, so call NextTask first when a
  // test needs a known one.
  void Allocate(ODS::YEntOdsTask& task) {
    const _tagDTBTKT ticket{1, 2, 3, 4};
    task.Allocate(connection_, host_, job_, 0, 0x77, 0, ticket, 0);
  }
  // The phases (command 5) sent since the last Clear.
  std::vector<uint32_t> Phases() const {
    // Keeps the order of sending, which the restore case with two phases depends on. Other
    // commands are left out, so allocations and releases do not disturb the comparison.
    std::vector<uint32_t> phases;
    for (const SentCommand& sent : ods_->Sent())
      if (sent.id == ODSCMD_TASK_CONTROL) phases.push_back(sent.Word(48));
    return phases;
  }
  // Copies the bytes because a handle can sit at an offset that is no multiple of eight, such as
  // 52 in a control command. The offset is not checked here, so eight bytes must be present from
  // it on.
  static uint64_t Quad(const SentCommand& sent, size_t offset) {
    uint64_t value = 0;
    memcpy(&value, sent.bytes.data() + offset, sizeof(value));
    return value;
  }

  TQ::YConnection connection_;
  const DTB::YObjId host_{4098, 1, 1, 0x10};
  const DTB::YObjId job_{4098, 1, 1, 0x20};
};

TEST_F(YEntOdsTaskTest, AllocateSendsTheJobAndKeepsTheHandleWhichDestroyingLeavesAllocated) {
  {
    ODS::YEntOdsBackupTask task;
    NextTask(0x55);
    Allocate(task);
    EXPECT_EQ(task.GetHandle(), 0x55u);
    EXPECT_EQ(uint64_t{task}, 0x55u);
    EXPECT_EQ(task.GetConnection(), uint64_t{connection_});
    EXPECT_TRUE(task.GetHostObjectId() == host_);
    const SentCommand& sent = ods_->Last(ODSCMD_TASK_ALLOCATE);
    ASSERT_EQ(sent.bytes.size(), 116u);
    EXPECT_EQ(memcmp(sent.bytes.data() + 48, &job_, 16), 0);
    EXPECT_EQ(Quad(sent, 72), 0x77u);
    EXPECT_EQ(sent.Word(92), 1u);
    // Cleared as the last step of the scope, so a command sent by the destructor would be the only
    // one in the list checked below.
    ods_->Clear();
  }
  EXPECT_TRUE(ods_->Commands().empty());
}

TEST_F(YEntOdsTaskTest, FailedAllocationThrowsAndLeavesNoHandle) {
  ODS::YEntOdsBackupTask task;
  NextTask(0x55);
  Allocate(task);
  ods_->Clear();
  // The failing reply carries a handle too, 0x66. The reads below must still throw, which shows
  // that a handle is taken only from a successful reply.
  ods_->Script(ODSCMD_TASK_ALLOCATE, {1004, BytesOf(uint64_t{0x66}), -1});
  TQ::YError error = Thrown([&] { Allocate(task); });
  EXPECT_EQ(error.GetOriginalCcode(), 1004u);
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  EXPECT_STREQ(error.GetFunction(), "ODS::YEntOdsTask::Allocate");
  // The earlier task was released first.
  EXPECT_EQ(ods_->Commands(), (std::vector<uint32_t>{ODSCMD_TASK_RELEASE, ODSCMD_TASK_ALLOCATE}));
  EXPECT_EQ(Quad(ods_->Last(ODSCMD_TASK_RELEASE), 48), 0x55u);

  struct Case {
    const char* function;
    std::function<void()> read;
  } reads[] = {{"ODS::YEntOdsTask::GetHandle", [&] { task.GetHandle(); }},
               {"ODS::YEntOdsTask::operator unsigned __int64", [&] { (void)uint64_t{task}; }}};
  // Both ways to read the handle throw code 36 when there is none, each under its own function
  // name, so neither may simply forward to the other's error.
  for (const Case& c : reads) {
    SCOPED_TRACE(c.function);
    error = Thrown(c.read);
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
    EXPECT_STREQ(error.GetFunction(), c.function);
  }
  ods_->Clear();
  // Without a handle there is nothing to release, and the call returns without sending or
  // throwing.
  task.Release();
  EXPECT_TRUE(ods_->Commands().empty());
}

TEST_F(YEntOdsTaskTest, DummyTaskHasAViewOfItsOwnAndIsReleasedWithCommand10) {
  ODS::YEntOdsRestoreTask task;
  task.AllocateDummyTask(DTB::YEntContext(context_));
  ASSERT_NE(task.GetDummyView(), nullptr);
  EXPECT_EQ(task.GetHandle(), ScriptedOds::kTaskHandle);
  EXPECT_EQ(task.GetConnection(), uint64_t{connection_});
  const _tagDTBCMD_VIEW* view = catalog_->Last(DTBCMD_VIEW).As<_tagDTBCMD_VIEW>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->viewType, 128u);
  const SentCommand& sent = ods_->Last(ODSCMD_DUMMY_TASK_ALLOCATE);
  ASSERT_EQ(sent.bytes.size(), 80u);
  // The ticket is asked from the view itself and compared with the command, so the test holds
  // whatever ticket the view was given. The view's server side number follows at offset 72.
  _tagDTBTKT ticket{};
  ASSERT_EQ(EntGetViewTicket(*task.GetDummyView(), &ticket), 0u);
  EXPECT_EQ(memcmp(sent.bytes.data() + 48, &ticket, sizeof(ticket)), 0);
  EXPECT_EQ(Quad(sent, 72), task.GetDummyView()->GetServerSideView());

  ods_->Clear();
  task.Release();
  EXPECT_EQ(ods_->Commands(), std::vector<uint32_t>{ODSCMD_DUMMY_TASK_RELEASE});
  EXPECT_EQ(Quad(ods_->Last(ODSCMD_DUMMY_TASK_RELEASE), 48), ScriptedOds::kTaskHandle);

  // The task was released just before, so a failure here leaves it with no handle, and the release
  // below has nothing to send.
  ods_->Script(ODSCMD_DUMMY_TASK_ALLOCATE, {1021, {}, -1});
  TQ::YError error = Thrown([&] { task.AllocateDummyTask(DTB::YEntContext(context_)); });
  EXPECT_EQ(error.GetOriginalCcode(), 1021u);
  EXPECT_STREQ(error.GetFunction(), "ODS::YEntOdsTask::AllocateDummyTask");
  ods_->Clear();
  task.Release();
  EXPECT_TRUE(ods_->Commands().empty());
}

TEST_F(YEntOdsTaskTest, AssignmentReleasesAnOwnedTaskOnceAndCopiesNoHostNorDummyMark) {
  ODS::YEntOdsBackupTask source(connection_, DTB::YObjId(4098, 1, 1, 0x99));
  NextTask(0x77);
  Allocate(source);
  source.AllocateDummyTask(DTB::YEntContext(context_));  // releases 0x77
  ODS::YEntOdsBackupTask target;
  // A handle of 5 differs from the source's, so the release sent by the assignment can be told to
  // be for the target's old task.
  NextTask(5);
  Allocate(target);
  ods_->Clear();

  target = source;
  EXPECT_EQ(ods_->Commands(), std::vector<uint32_t>{ODSCMD_TASK_RELEASE});
  EXPECT_EQ(Quad(ods_->Last(ODSCMD_TASK_RELEASE), 48), 5u);
  EXPECT_EQ(target.GetHandle(), ScriptedOds::kTaskHandle);
  EXPECT_TRUE(target.GetHostObjectId() == host_);
  // Assignment hands over the handle but not the dummy view, unlike the copy constructor tested
  // below.
  EXPECT_EQ(target.GetDummyView(), nullptr);

  ods_->Clear();
  // The target already holds the source's handle. A release at this point would free the task that
  // both objects still name, so the second assignment must send nothing.
  target = source;
  EXPECT_TRUE(ods_->Commands().empty());
  // Not copied as a dummy: the target releases with command 7.
  target.Release();
  EXPECT_EQ(ods_->Commands(), std::vector<uint32_t>{ODSCMD_TASK_RELEASE});
}

TEST_F(YEntOdsTaskTest, CopyTakesTheDummyViewOver) {
  ODS::YEntOdsRestoreTask source;
  source.AllocateDummyTask(DTB::YEntContext(context_));
  // Taken before the copy, since the source gives its view up. The pointer must then turn up
  // unchanged in the copy, which shows that no second view was made.
  DTB::YEntView* view = source.GetDummyView();
  ODS::YEntOdsRestoreTask copy(source);
  EXPECT_EQ(source.GetDummyView(), nullptr);
  EXPECT_EQ(copy.GetDummyView(), view);
  EXPECT_EQ(copy.GetHandle(), source.GetHandle());
  ods_->Clear();
  // The dummy mark travels with the view, so the copy uses the dummy release command, where an
  // assigned task would use the ordinary one.
  copy.Release();
  EXPECT_EQ(ods_->Commands(), std::vector<uint32_t>{ODSCMD_DUMMY_TASK_RELEASE});
}

TEST_F(YEntOdsTaskTest, PhasesAndTheErrorsTheyThrow) {
  ODS::YEntOdsBackupTask backup(connection_, host_);
  ODS::YEntOdsRestoreTask restore(connection_, host_);
  NextTask(0x31);
  Allocate(backup);
  NextTask(0x32);
  Allocate(restore);
  // Each row is played twice, once with every phase succeeding and once with the first one
  // failing. Restore begin sends 80 and then 48, and a failing 80 keeps 48 from being sent. The
  // end phases are sent but swallow their failure, so their function is null, as it is for restore
  // initialise, which sends no phase at all.
  struct Case {
    const char* name;
    // Held by reference because copying a task affects who releases it, and the rows share the two
    // tasks allocated above.
    ODS::YEntOdsTask& task;
    std::function<void(ODS::YEntOdsTask&)> call;
    std::vector<uint32_t> phases;       // sent when every phase succeeds
    std::vector<uint32_t> failedAfter;  // sent when the first phase fails
    const char* function;               // thrown by that failure; null: none
  } cases[] = {
      {"backup initialise",
       backup,
       [](ODS::YEntOdsTask& t) { t.Initialize(); },
       {34},
       {34},
       "ODS::YEntOdsBackupTask::BackupInitialize"},
      {"backup begin",
       backup,
       [](ODS::YEntOdsTask& t) { t.Begin(); },
       {32},
       {32},
       "ODS::YEntOdsBackupTask::BackupBegin"},
      {"backup end", backup, [](ODS::YEntOdsTask& t) { t.End(); }, {33}, {33}, nullptr},
      {"restore initialise", restore, [](ODS::YEntOdsTask& t) { t.Initialize(); }, {}, {}, nullptr},
      {"restore begin",
       restore,
       [](ODS::YEntOdsTask& t) { t.Begin(); },
       {80, 48},
       {80},
       "ODS::YEntOdsRestoreTask::RestoreSelection"},
      {"restore begin alone",
       restore,
       [](ODS::YEntOdsTask& t) { static_cast<ODS::YEntOdsRestoreTask&>(t).RestoreBegin(); },
       {48},
       {48},
       "ODS::YEntOdsRestoreTask::RestoreBegin"},
      {"restore end", restore, [](ODS::YEntOdsTask& t) { t.End(); }, {49}, {49}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also has to drop a scripted failure that was not used: restore initialise sends nothing, so
    // its 1099 would otherwise hit the successful round of the next row.
    ods_->Clear();
    c.call(c.task);
    EXPECT_EQ(Phases(), c.phases);
    // In a control command the phase number fills offset 48, so the handle follows at 52. The
    // handles 0x31 and 0x32 tell the two tasks apart.
    for (const SentCommand& sent : ods_->Sent()) EXPECT_EQ(Quad(sent, 52), c.task.GetHandle());

    ods_->Clear();
    ods_->Script(ODSCMD_TASK_CONTROL, {1099, {}, -1});
    if (c.function) {
      TQ::YError error = Thrown([&] { c.call(c.task); });
      EXPECT_EQ(error.GetOriginalCcode(), 1099u);
      EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
      EXPECT_STREQ(error.GetFunction(), c.function);
    } else {
      c.call(c.task);
    }
    EXPECT_EQ(Phases(), c.failedAfter);
  }
}

}  // namespace
