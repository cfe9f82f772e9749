// The backup server's opens and closes of an object through the data
// commands: the reply, the handle and its description, the reservation
// under the open's name, failed opens, closes by their flags, the loss of
// the opening connection, and connections of another session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sup++/test/support/thrown.h"
#include "sup++/util/util_guid.h"
#include "sup/test/support/trace_capture.h"
#include "support/open_object_suite.h"

namespace {

using Calls = std::vector<std::string>;

class ObjectOpenTest : public OpenObjectSuite {
 protected:
  // The call the object records for a successful backup close. The guid has to equal the one
  // BackupCloseData writes, as the tests pass only the handle, the flags and the sequence.
  static std::string Success(uint64_t sequence) {
    return "BackupClose_Successful " +
           std::string(TQ::YUtil::GuidToString(TQ::YGuid(0x1001, 4, 5, 6)).c_str()) + " " +
           std::to_string(sequence);
  }
};

TEST_F(ObjectOpenTest, ABackupOpenAnswersTheHandleAndTheObjectsCommitId) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  TraceCapture trace({VAM_OBJECT});
  const Reply reply =
      Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv", "<Options><Option/></Options>"));
  ASSERT_EQ(reply.status, 0u);
  // The header takes 48 bytes, the handle 8 and the commit id 16: 48 + 8 + 16 = 72, with the
  // handle at 48 and the id at 56.
  EXPECT_EQ(reply.Length(), 72u);
  const uint64_t handle = reply.At<uint64_t>(48);
  // The upper half of a handle carries its type, so the value can be checked without a lookup in
  // the table.
  EXPECT_EQ(handle >> 32, uint64_t{Y_VAMOBJECTRESERVATION});
  EXPECT_TRUE(TQ::YGuid(reply.At<_tagGuid>(56)) == _tagGuid(object_->commit));
  EXPECT_EQ(object_->Calls(), Calls{"BackupOpen srv <Options><Option/></Options>"});
  EXPECT_EQ(HandleCount(), 1u);
  EXPECT_TRUE(trace.Contains("Opening object for backup at path "));
  EXPECT_TRUE(trace.Contains("Successfully opened object for backup, server commit id " +
                             std::string(TQ::YUtil::GuidToString(object_->commit).c_str())));

  const Reply closed = Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100, 77));
  EXPECT_EQ(closed.status, 0u);
  EXPECT_EQ(closed.Length(), VAM_BACKUP_OBJECT_CLOSE_LENGTH) << "left as it came";
  EXPECT_EQ(object_->Calls().back(), Success(77));
  EXPECT_EQ(HandleCount(), 0u);
  EXPECT_TRUE(trace.Contains("Closing object " + std::string(object_->GetLogDisplayName().c_str()) +
                             " for backup"));
  // The reservation was closed by the request, so its destruction must not run the automatic close
  // on top.
  EXPECT_FALSE(trace.Contains("Auto-releasing"));
}

TEST_F(ObjectOpenTest, ARestoreOpenAnswersTheHandleAndItsCloseTheResultWord) {
  Job(YJobContextBase::INIT_LEVEL_RESTORE);
  // The object gives this word for each of the closes below, so a failed close must report it as
  // well.
  object_->restoreResult = VAM_RESTORE_RESULT_REBOOT;
  // For a restore 0x400 is the success bit. The 0x100 that marks a successful backup close counts
  // as a failure here.
  const struct {
    uint32_t flags;
    const char* call;
  } rows[] = {{0x400, "RestoreClose_Successful"}, {0, "RestoreClose_Fail"},
              {0x100, "RestoreClose_Fail"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    object_->ClearCalls();
    TraceCapture trace({VAM_OBJECT});
    const Reply opened = Send(VAMCMD_RESTORE_OBJECT_OPEN, RestoreOpenData("srv", "<R/>"));
    ASSERT_EQ(opened.status, 0u);
    // Handle only, without a commit id: 48 + 8 = 56. The close answers one word, 48 + 4 = 52.
    EXPECT_EQ(opened.Length(), 56u);
    const uint64_t handle = opened.At<uint64_t>(48);
    EXPECT_TRUE(trace.Contains("Calling RestoreOpen for object " +
                               std::string(object_->GetLogDisplayName().c_str())));
    EXPECT_TRUE(trace.Contains("Successfully opened object '" +
                               std::string(object_->GetLogDisplayName().c_str()) +
                               "' for restore"));
    const Reply closed = Send(VAMCMD_RESTORE_OBJECT_CLOSE, RestoreCloseData(handle, row.flags));
    EXPECT_EQ(closed.status, 0u);
    EXPECT_EQ(closed.Length(), 52u);
    EXPECT_EQ(closed.At<uint32_t>(48), uint32_t{VAM_RESTORE_RESULT_REBOOT});
    EXPECT_EQ(object_->Calls(), (Calls{"RestoreOpen srv <R/>", row.call}));
    EXPECT_EQ(HandleCount(), 0u);
  }
}

TEST_F(ObjectOpenTest, ABackupCloseSucceedsOnlyWithBitOneHundred) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  // Other bits do not matter: 0xFFFFFFFF contains 0x100 and succeeds, while 0xFF has all eight
  // bits below it and fails, as does the restore's 0x400.
  const struct {
    uint32_t flags;
    bool success;
  } rows[] = {{0x100, true}, {0xFFFFFFFF, true}, {0, false}, {0xFF, false}, {0x400, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    const uint64_t handle = OpenForBackup();
    object_->ClearCalls();
    EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, row.flags, 5)).status, 0u);
    EXPECT_EQ(object_->Calls(), Calls{row.success ? Success(5) : "BackupClose_Fail"});
  }
}

TEST_F(ObjectOpenTest, TheSameNameIsRefusedWhileOpenAndAnotherNameProceeds) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t first = OpenForBackup("srv");
  TraceCapture trace;
  const Reply again = Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv"));
  // The name is reserved before the object's open runs, so the refusal leaves no second call and
  // no second handle behind.
  EXPECT_EQ(again.status, 5142u);
  EXPECT_TRUE(trace.Contains("Failed to open object "));
  EXPECT_EQ(object_->Calls().size(), 1u) << "the object's open did not run again";
  EXPECT_EQ(HandleCount(), 1u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_COMMIT, CommitData(first)).status, 0u) << "the first goes on";

  // The reservation is keyed by name and object together, which lets one object be open twice
  // under different names, each with its own handle.
  const uint64_t second = OpenForBackup("srv-2");
  EXPECT_NE(second, first);
  EXPECT_EQ(object_->Calls().back(), "BackupOpen srv-2 <Options/>");
  EXPECT_EQ(HandleCount(), 2u);
  for (uint64_t handle : {first, second})
    EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0)).status, 0u);
  EXPECT_NE(OpenForBackup("srv"), 0u) << "after its close the name serves again";
}

TEST_F(ObjectOpenTest, AFailedOpenReleasesItsHandleAndEndsTheRoadAsFailed) {
  const struct {
    YJobContextBase::INIT_LEVEL level;
    uint32_t command;
    const char* open;
    const char* close;
  } rows[] = {
      {YJobContextBase::INIT_LEVEL_BACKUP, VAMCMD_BACKUP_OBJECT_OPEN, "BackupOpen srv <Options/>",
       "BackupClose_Fail"},
      {YJobContextBase::INIT_LEVEL_RESTORE, VAMCMD_RESTORE_OBJECT_OPEN,
       "RestoreOpen srv <Options/>", "RestoreClose_Fail"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    // The previous row's jobs go first, since the level of the task's job decides whether the
    // backup or the restore road is ended.
    jobs_.clear();
    Job(row.level);
    object_->ClearCalls();
    // The object's open fails with this status after it has recorded the call, and the reply
    // carries it on.
    object_->openFails = 3;
    TraceCapture trace;
    const bool backup = row.command == VAMCMD_BACKUP_OBJECT_OPEN;
    const Reply reply = Send(row.command, backup ? BackupOpenData("srv") : RestoreOpenData("srv"));
    EXPECT_EQ(reply.status, 3u);
    // The reservation existed already when the open failed. Letting it go without a completed
    // close adds the failing close of the job's level.
    EXPECT_EQ(object_->Calls(), (Calls{row.open, row.close}));
    // The text speaks of a lost connection, but it is also written when an unclosed reservation is
    // released with the connection intact, as here.
    EXPECT_TRUE(trace.Contains("Auto-releasing object due to connection loss Disk"));
    EXPECT_TRUE(trace.Contains("Failed to open object "));
    EXPECT_EQ(trace.Contains("Open object for backup request failed "), backup)
        << "the restore open writes no line of its own";
    EXPECT_EQ(HandleCount(), 0u);
    object_->openFails = 0;
    const uint64_t handle = backup ? OpenForBackup("srv") : OpenForRestore("srv");
    EXPECT_NE(handle, 0u) << "the reservation went with the handle";
    EXPECT_EQ(Send(backup ? VAMCMD_BACKUP_OBJECT_CLOSE : VAMCMD_RESTORE_OBJECT_CLOSE,
                   backup ? BackupCloseData(handle, 0) : RestoreCloseData(handle, 0))
                  .status,
              0u);
  }
}

TEST_F(ObjectOpenTest, AnOpenWithoutJobContextOrObjectContextLeavesNothing) {
  TraceCapture trace;
  // No job is stored for the task yet, so neither open gets as far as the object.
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv")).status, 64u);
  EXPECT_EQ(Send(VAMCMD_RESTORE_OBJECT_OPEN, RestoreOpenData("srv")).status, 64u);
  // A job that holds no context for the object.
  auto job = std::make_shared<YJobContext>(task_->get(), YJobContextBase::INIT_LEVEL_BACKUP);
  manager().StoreJobContext(job, nullptr);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv")).status, 64u);
  job.reset();
  // From here on the task has a complete job, so only the path can be at fault in the last open.
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv", "", "Gone")).status, 64u)
      << "no object at the path";
  EXPECT_TRUE(trace.Contains("Failed to open object "));
  EXPECT_TRUE(object_->Calls().empty());
  EXPECT_EQ(HandleCount(), 0u);
  // With a null object the question is about the name alone. A name stays known after its
  // reservation is removed, so false means that none was made under it.
  EXPECT_FALSE(manager().HasObjectReservation(TQ::YString("srv"), nullptr));
}

TEST_F(ObjectOpenTest, AClosedHandleFailsItsLookup) {
  const struct {
    YJobContextBase::INIT_LEVEL level;
    uint32_t command;
    const char* text;
  } rows[] = {
      {YJobContextBase::INIT_LEVEL_BACKUP, VAMCMD_BACKUP_OBJECT_CLOSE,
       "Failed to close object for backup "},
      {YJobContextBase::INIT_LEVEL_RESTORE, VAMCMD_RESTORE_OBJECT_CLOSE,
       "Failed to close object for restore "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    jobs_.clear();
    Job(row.level);
    const bool backup = row.command == VAMCMD_BACKUP_OBJECT_CLOSE;
    const uint64_t handle = backup ? OpenForBackup() : OpenForRestore();
    auto close = [&] {
      return Send(row.command, backup ? BackupCloseData(handle, 0) : RestoreCloseData(handle, 0));
    };
    ASSERT_EQ(close().status, 0u);
    object_->ClearCalls();
    TraceCapture trace;
    const Reply again = close();
    void* block = nullptr;
    // The expected status is asked of the handle table itself, so the test depends on no
    // particular code for a closed handle.
    const uint32_t lookup =
        SvcGetPointerEx(__FILE__, __LINE__, Y_VAMOBJECTRESERVATION, handle, &block);
    EXPECT_NE(lookup, 0u);
    EXPECT_EQ(again.status, lookup) << "the handle table's status";
    EXPECT_TRUE(trace.Contains(row.text));
    EXPECT_TRUE(object_->Calls().empty());
  }
}

TEST_F(ObjectOpenTest, ACloseWhoseObjectFailsStillReleasesTheHandle) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  object_->ClearCalls();
  // Both closes fail while this is set: the requested one and the automatic one that follows it.
  // The error of the second goes nowhere, and the handle is freed all the same.
  object_->closeFails = 66;
  TraceCapture trace;
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100, 1)).status, 66u);
  EXPECT_EQ(object_->Calls(), (Calls{Success(1), "BackupClose_Fail"}))
      << "the release ran the failed close";
  EXPECT_TRUE(trace.Contains("Failed to close object for backup "));
  EXPECT_TRUE(trace.Contains("Close object request failed "));
  EXPECT_EQ(HandleCount(), 0u);
  object_->closeFails = 0;
}

TEST_F(ObjectOpenTest, LosingTheConnectionReleasesItsObjects) {
  const struct {
    YJobContextBase::INIT_LEVEL level;
    const char* close;
  } rows[] = {{YJobContextBase::INIT_LEVEL_BACKUP, "BackupClose_Fail"},
              {YJobContextBase::INIT_LEVEL_RESTORE, "RestoreClose_Fail"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.close);
    jobs_.clear();
    Job(row.level);
    const bool backup = row.level == YJobContextBase::INIT_LEVEL_BACKUP;
    const uint64_t handle = backup ? OpenForBackup() : OpenForRestore();
    object_->ClearCalls();
    TraceCapture trace;
    Lose(connection_);
    EXPECT_EQ(object_->Calls(), Calls{row.close});
    EXPECT_TRUE(trace.Contains("Auto-releasing object due to connection loss Disk"));
    EXPECT_EQ(HandleCount(), 0u);
    // The flags ask for a successful close, yet the handle is gone, so the request fails and no
    // further call reaches the object.
    EXPECT_NE(Send(backup ? VAMCMD_BACKUP_OBJECT_CLOSE : VAMCMD_RESTORE_OBJECT_CLOSE,
                   backup ? BackupCloseData(handle, 0x100) : RestoreCloseData(handle, 0x400))
                  .status,
              0u);
    EXPECT_EQ(object_->Calls().size(), 1u);
  }
}

TEST_F(ObjectOpenTest, AConnectionThatGoesReleasesWhatItOpened) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  uint64_t connection = 0;
  ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection), 0u);
  ASSERT_NE(OpenForBackup("srv", connection), 0u);
  // Opened on a connection that stays, so one handle of the two has to survive.
  OpenForBackup("other");
  object_->ClearCalls();
  TraceCapture trace;
  ASSERT_EQ(SvcReleaseConnection(connection), 0u);
  // The test waits for the close to be recorded, since it need not have run when the release
  // returns.
  EXPECT_EQ(object_->WaitForCalls(1), Calls{"BackupClose_Fail"});
  EXPECT_TRUE(trace.Contains("Auto-releasing object due to connection loss Disk"));
  EXPECT_EQ(HandleCount(), 1u) << "the other connection's object stays open";
}

TEST_F(ObjectOpenTest, AnotherConnectionOfTheSessionClosesAndTheOpenersLossReleasesNothing) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  // A handle serves the session and not just the connection that opened it, so a second connection
  // may commit and close.
  EXPECT_EQ(Send(VAMCMD_BACKUP_COMMIT, CommitData(handle), Second()).status, 0u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100, 3), Second()).status,
            0u);
  // A new open may reuse the freed slot; the opener's loss must not reach it.
  const uint64_t next = OpenForBackup("next", Second());
  object_->ClearCalls();
  // The close must have cut the tie between the opener and the handle. If not, this loss could
  // release the object just opened by the second connection.
  Lose(connection_);
  EXPECT_TRUE(object_->Calls().empty());
  EXPECT_EQ(HandleCount(), 1u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(next, 0x100, 4), Second()).status, 0u);
}

TEST_F(ObjectOpenTest, AnotherSessionsConnectionIsRefusedTheHandleAndTheTask) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  const uint64_t foreign = Second();
  // In the test above a second connection may use the handle. Here only its session differs, so
  // the session explains the refusals.
  SetSession(foreign, 0x5EED);
  object_->ClearCalls();
  TraceCapture trace;
  // The first three rows name the open handle, the last names the task: both have to be refused
  // with 36 before anything reaches the object.
  const struct {
    uint32_t command;
    std::vector<uint8_t> data;
  } rows[] = {
      {VAMCMD_BACKUP_COMMIT, CommitData(handle)},
      {VAMCMD_GET_PIECES, HandleData(handle)},
      {VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100)},
      {VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv-2")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Send(row.command, row.data, foreign).status, 36u) << row.command;
  }
  EXPECT_TRUE(trace.Contains("Refused handle"));
  EXPECT_TRUE(object_->Calls().empty()) << "the open goes on";
  EXPECT_EQ(HandleCount(), 1u);
  // The refusals must leave the handle usable for its own session.
  EXPECT_EQ(Send(VAMCMD_BACKUP_COMMIT, CommitData(handle)).status, 0u);
  SetSession(foreign, 0);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100)).status, 0u);
}

}  // namespace
