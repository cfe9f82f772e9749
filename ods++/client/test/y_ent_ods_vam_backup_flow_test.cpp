// The backup object against the scripted volume agent: opening with and
// without the agent's commit id, the piece loop and what the sender
// returns, commits on the test clock, closing, and the failures of the
// threads and of the agent's replies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ods++/test/support/backup_flow_suite.h"
#include "ods++/test/support/vam_piece_bytes.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TestObject = TestBackupObject;

using YEntOdsVamBackupFlowTest = BackupFlowSuite<VamJobSuite>;

// An object that holds no opening returns a null id from Close instead of a new commit id.
TEST_F(YEntOdsVamBackupFlowTest, CloseOfANeverOpenedObjectSendsNothing) {
  TestObject object(32);
  EXPECT_TRUE(object.Close(0).IsNull());
  EXPECT_TRUE(agent_->Commands().empty());
}

TEST_F(YEntOdsVamBackupFlowTest, ThreePiecesThenTheEndReturnOnlyTheirHeaders) {
  // The arguments are the piece's type, its size and its sequence id. The first two pieces are
  // longer than a 76 byte header, so a reply that carried their bodies would be too long.
  agent_->ScriptPieces({Pieces({Piece(3, 200, 5), Piece(4, 90, 6), Piece(4, 76, 7)})});
  OpenFlowing();
  EXPECT_TRUE(object_->GetNextPiece());
  EXPECT_TRUE(object_->GetNextPiece());
  // Applies to the current piece, which is the second one here, so only the header with index 1
  // may change below.
  object_->SetPieceDatabaseId(0x77);
  EXPECT_TRUE(object_->GetNextPiece());
  EXPECT_FALSE(object_->GetNextPiece());
  // The end is reported once the agent holds the answers.
  ASSERT_EQ(Count(agent_->Commands(), VAMCMD_SEND_PIECES), 1u);
  const SentCommand sent = agent_->Last(VAMCMD_SEND_PIECES);
  // 56 bytes come before the pieces, and three headers of 76 bytes make 228, together 284.
  ASSERT_EQ(sent.bytes.size(), 284u);
  EXPECT_EQ(At<uint64_t>(sent, 48), ScriptedVolumeAgent::kObjectHandle);
  for (size_t i = 0; i < 3; ++i) {
    const size_t header = 56 + 76 * i;
    // The size field at offset 8 is rewritten to 76, even for the pieces that came in with 200 and
    // 90 bytes. Otherwise the agent would step past the next header.
    EXPECT_EQ(sent.Word(header + 8), 76u) << i;
    EXPECT_EQ(sent.Word(header + 28), i == 1 ? 0x77u : 0u) << i;
    // The bit 0x40 marks a header whose database id was set, so the agent can tell it from one
    // left at zero.
    EXPECT_EQ(sent.Word(header + 20) & 0x40u, i == 1 ? 0x40u : 0u) << i;
    EXPECT_EQ(At<uint64_t>(sent, header + 40), 5 + i) << i;
  }
  object_->Close(0);
  // The close carries the highest sequence id left behind.
  EXPECT_EQ(At<uint64_t>(agent_->Last(VAMCMD_BACKUP_OBJECT_CLOSE), 76), 7u);
}

TEST_F(YEntOdsVamBackupFlowTest, ARepeatedRunAnswersThatManyPulls) {
  agent_->RepeatPieces(Pieces({Piece(4, 76, 1), Piece(4, 76, 2)}), 3);
  OpenFlowing();
  size_t pieces = 0;
  while (object_->GetNextPiece()) ++pieces;
  EXPECT_EQ(pieces, 6u);
  // Three gets bring two pieces each, and a fourth one learns that there are no more.
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_GET_PIECES), 4u);
  // The sender works on its own thread, so the count of received pieces is only settled once its
  // three sends have arrived.
  agent_->WaitFor(VAMCMD_SEND_PIECES, 3);
  EXPECT_EQ(agent_->ReceivedPieces().size(), 6u);
}

TEST_F(YEntOdsVamBackupFlowTest, AHeldGetDoesNotDelayWhatTheSenderReturns) {
  ASSERT_NO_FATAL_FAILURE(SendWhileAGetIsHeld());
  uint64_t open = 0, get = 0, send = 0;
  // Picks the connection used by each kind of command. The get and send threads need one each,
  // apart from that of the opening, because a get held by the agent would block whatever shares
  // its connection.
  for (const SentCommand& sent : agent_->Sent()) {
    if (sent.id == VAMCMD_BACKUP_OBJECT_OPEN) open = sent.connection;
    if (sent.id == VAMCMD_GET_PIECES) get = sent.connection;
    if (sent.id == VAMCMD_SEND_PIECES) send = sent.connection;
  }
  EXPECT_NE(get, open);
  EXPECT_NE(send, open);
  EXPECT_NE(send, get);
}

TEST_F(YEntOdsVamBackupFlowTest, ANullIdPullsNothingUntilTheFirstCommitSendsTheRecords) {
  Open(TQ::YGuid());
  EXPECT_EQ(std::string(object_->GetQueueStatus()),
            "Send queue [T:0 F:0 U:0]Get queue [T: 32 F:32 U:0]");
  object_->AddFileByMetaData(Record("metadata"));
  // An empty record is accepted but not sent: the count of hash commands below stays at one
  // although two are added.
  object_->AddFileByHash(Record(""));
  object_->AddFileByHash(Record("hash"));
  // Waits until the sender has worked through the records. Checking for gets earlier could pass
  // merely because the threads had not run yet.
  agent_->WaitFor(VAMCMD_BACKUP_ADD_FILE_HASH, 1);
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_GET_PIECES), 0u);
  object_->Commit();
  // The commit is sent by a work item, so its command is only sure to be in the list after this
  // wait.
  object_->m_commitThread.WaitForCompletion();
  const std::vector<uint32_t> ids = agent_->Commands();
  // Gives the place of the first command with this id, so comparing two places compares the order
  // of sending.
  const auto at = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_EQ(Count(ids, VAMCMD_BACKUP_ADD_FILE_HASH), 1u);
  EXPECT_LT(at(VAMCMD_BACKUP_ADD_FILE_METADATA), at(VAMCMD_BACKUP_ADD_FILE_HASH));
  EXPECT_LT(at(VAMCMD_BACKUP_ADD_FILE_HASH), at(VAMCMD_BACKUP_COMMIT));
  const SentCommand hash = agent_->Last(VAMCMD_BACKUP_ADD_FILE_HASH);
  EXPECT_EQ(std::string(hash.bytes.begin() + 56, hash.bytes.end()), "hash");
  // No current piece: sequence id 1.
  EXPECT_EQ(At<uint64_t>(agent_->Last(VAMCMD_BACKUP_COMMIT), 72), 1u);
  agent_->WaitFor(VAMCMD_GET_PIECES, 1);
  // No pieces were scripted, so the first get after the commit already brings the end.
  EXPECT_FALSE(object_->GetNextPiece());
}

TEST_F(YEntOdsVamBackupFlowTest, CommitsOnTheTestClockAdvanceTheIdOnceEach) {
  platform::StartTestClock();
  Open(TQ::YGuid());
  const TQ::YGuid first = object_->Commit();
  // The clock counts milliseconds: 10 seconds after the first commit here, 70 seconds at the
  // second and 130 at the third call.
  platform::AdvanceTestClock(10000);
  // Inside the minute: nothing sent, the same id.
  EXPECT_TRUE(object_->Commit() == first);
  object_->m_commitThread.WaitForCompletion();
  platform::AdvanceTestClock(60000);
  // Holds the second commit at the agent, so its work item is still busy when another full minute
  // has passed. That separates this refusal from the one above, which was due to the time alone.
  agent_->HoldCommand(VAMCMD_BACKUP_COMMIT, 2);
  const TQ::YGuid second = object_->Commit();
  agent_->WaitFor(VAMCMD_BACKUP_COMMIT, 2);
  platform::AdvanceTestClock(60000);
  // The work item still runs: nothing sent, the same id.
  EXPECT_TRUE(object_->Commit() == second);
  // Lets the held commit finish, so that the close can settle it.
  agent_->Release();
  const TQ::YGuid closed = object_->Close(0);
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_BACKUP_COMMIT), 2u);
  const _tagGuid a = first, b = second, c = closed;
  // Only the last word of the id counts up. If the first id ends in n, the second commit gives n +
  // 1 and the close n + 2, while the two refused calls use up no number. The first 12 bytes stay
  // the same.
  EXPECT_EQ(b.word[3], a.word[3] + 1);
  EXPECT_EQ(c.word[3], a.word[3] + 2);
  EXPECT_EQ(memcmp(&a, &c, 12), 0);
  const SentCommand close = agent_->Last(VAMCMD_BACKUP_OBJECT_CLOSE);
  EXPECT_EQ(memcmp(close.bytes.data() + 60, &c, sizeof c), 0);
}

TEST_F(YEntOdsVamBackupFlowTest, ASecondOpenClosesTheFirstOpening) {
  Open(TQ::YGuid());
  object_->Open(job_.get(), path_, TQ::YGuid(), TQ::YString("again"), TQ::YString(""));
  const std::vector<uint32_t> ids = agent_->Commands();
  ASSERT_EQ(ids.size(), 3u);
  // The close stands between the two openings, so the agent never has both open for this object.
  // It carries status 0, the old handle, and sequence id 0 because no piece was taken.
  EXPECT_EQ(ids[1], uint32_t{VAMCMD_BACKUP_OBJECT_CLOSE});
  const SentCommand close = agent_->Sent()[1];
  ASSERT_EQ(close.bytes.size(), 84u);
  EXPECT_EQ(close.Word(48), 0u);
  EXPECT_EQ(At<uint64_t>(close, 52), ScriptedVolumeAgent::kObjectHandle);
  EXPECT_EQ(At<uint64_t>(close, 76), 0u);
}

TEST_F(YEntOdsVamBackupFlowTest, AFailedGetIsThrownByTheNextPiece) {
  agent_->Script(VAMCMD_GET_PIECES, {5120, {}, -1});
  OpenFlowing();
  // The get fails on the getter thread, which has no caller to throw to, so the error is kept and
  // thrown by the next call that asks for a piece.
  EXPECT_EQ(Thrown([&] { object_->GetNextPiece(); }).GetCcode(), 5120u);
}

TEST_F(YEntOdsVamBackupFlowTest, AReturnThatFailsAfterTheEndIsThrownInsteadOfTheEnd) {
  agent_->ScriptPieces({Pieces({Piece(4, 76, 1), Piece(4, 76, 2)})});
  agent_->Script(VAMCMD_SEND_PIECES, {5120, {}, -1});
  OpenFlowing();
  EXPECT_TRUE(object_->GetNextPiece());
  EXPECT_TRUE(object_->GetNextPiece());
  // Reaching the end waits for the sender, so a failed return surfaces here. Reporting a plain end
  // would let the caller believe that the agent had received the answers.
  EXPECT_EQ(Thrown([&] { object_->GetNextPiece(); }).GetCcode(), 5120u);
  EXPECT_EQ(Thrown([&] { object_->GetNextPiece(); }).GetCcode(), 5120u) << "and stays so";
}

TEST_F(YEntOdsVamBackupFlowTest, WithOneEntryTheSecondRecordWaitsForTheSender) {
  // With a single entry the first record occupies it until the sender has passed it on and freed
  // it. The second add must wait for that and then reuse the entry without losing its text.
  Open(TQ::YGuid(), 1);
  object_->AddFileByMetaData(Record("one"));
  object_->AddFileByMetaData(Record("two"));
  agent_->WaitFor(VAMCMD_BACKUP_ADD_FILE_METADATA, 2);
  const SentCommand second = agent_->Last(VAMCMD_BACKUP_ADD_FILE_METADATA);
  EXPECT_EQ(std::string(second.bytes.begin() + 56, second.bytes.end()), "two");
}

TEST_F(YEntOdsVamBackupFlowTest, AFailedSendIsThrownByAWaitingRecord) {
  agent_->Script(VAMCMD_BACKUP_ADD_FILE_METADATA, {5120, {}, -1});
  Open(TQ::YGuid(), 1);
  object_->AddFileByMetaData(Record("first"));
  // The only entry belongs to the first record, whose send fails. The waiting call must be woken
  // with the error, or it would wait forever for an entry that does not come back.
  EXPECT_EQ(Thrown([&] { object_->AddFileByMetaData(Record("second")); }).GetCcode(), 5120u);
}

TEST_F(YEntOdsVamBackupFlowTest, AFailedLastCommitIsThrownByCloseAfterTheCloseRequest) {
  agent_->Script(VAMCMD_BACKUP_COMMIT, {5120, {}, -1});
  Open(TQ::YGuid());
  // Returns without an error, since the failure happens later in the work item. Close is the last
  // call that can still report it, and it does so only after telling the agent to close.
  object_->Commit();
  EXPECT_EQ(Thrown([&] { object_->Close(0); }).GetCcode(), 5120u);
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_BACKUP_OBJECT_CLOSE), 1u);
}

TEST_F(YEntOdsVamBackupFlowTest, SkipDataMarksOnlyADataHashPiece) {
  // The first piece has type 2, a data size of 1000 and 154 bytes in all. The second has type 3
  // and 4 bytes of data after the same fixed part, so 158.
  agent_->ScriptPieces({Pieces({DataPiece(2, 1000, 154), DataPiece(3, 4, 158)})});
  OpenFlowing();
  ASSERT_TRUE(object_->GetNextPiece());
  object_->SkipData();
  ASSERT_TRUE(object_->GetNextPiece());
  // A piece of another type is refused with code 36 and left unmarked, and the object goes on to
  // the end as usual.
  EXPECT_EQ(Thrown([&] { object_->SkipData(); }).GetCcode(), 36u);
  EXPECT_FALSE(object_->GetNextPiece());
  // The end is reported once the agent holds the answers.
  ASSERT_EQ(Count(agent_->Commands(), VAMCMD_SEND_PIECES), 1u);
  const SentCommand sent = agent_->Last(VAMCMD_SEND_PIECES);
  // Returned headers start at offset 56 and are 76 bytes apart. The skip mark is the word at
  // offset 72 within a header, so the second piece's mark is at 56 + 76 + 72.
  EXPECT_EQ(sent.Word(56 + 72), 1u);
  EXPECT_EQ(At<uint64_t>(sent, 56 + 56), 1000u);
  EXPECT_EQ(sent.Word(56 + 76 + 72), 0u);
}

TEST_F(YEntOdsVamBackupFlowTest, ARunThatDoesNotParseGives36) {
  std::vector<uint8_t> overrun = Pieces({Piece(4, 76), Piece(4, 76)});
  // Two pieces of 76 bytes make 152. Cut to 142, the run ends 10 bytes before the size that its
  // second piece claims.
  overrun.resize(overrun.size() - 10);
  std::vector<uint8_t> empty = Piece(4, 76);
  const uint32_t zero = 0;
  // A piece of size zero would keep a walk through the run on the same spot, so it has to be
  // refused as well.
  memcpy(empty.data() + 8, &zero, sizeof zero);
  for (const std::vector<uint8_t>& run : {overrun, empty}) {
    agent_->Clear();
    agent_->ScriptPieces({run});
    OpenFlowing();
    EXPECT_EQ(Thrown([&] { object_->GetNextPiece(); }).GetCcode(), 36u);
    // Closed in each round, so that the next opening starts with no piece or error left from this
    // one.
    object_->Close(0);
  }
}

TEST_F(YEntOdsVamBackupFlowTest, AccessorsReadWithinThePiece) {
  std::vector<uint8_t> removed = Piece(6, 80);
  // The path has just the four bytes from 76 to 80, so the accessor must stop at the end of the
  // piece instead of looking for a terminator.
  memcpy(removed.data() + 76, "ABCD", 4);  // no NUL before the end
  std::vector<uint8_t> data = DataPiece(3, 10, 154 + 10);
  // Claims 11 bytes of data where only 10 follow the fixed part of 154. Reading the data must
  // throw, while the piece before it, with exactly 10, is accepted.
  std::vector<uint8_t> overData = DataPiece(3, 11, 154 + 10);
  std::vector<uint8_t> name = Piece(0, 92);
  const uint32_t nameLength = 5;  // one past the piece
  memcpy(name.data() + 84, &nameLength, sizeof nameLength);
  std::vector<uint8_t> stats = Piece(7, 516);
  memset(stats.data() + 252, 'v', 516 - 252);  // no NUL in the copy
  // The checks below take the pieces in this order, one call of GetNextPiece for each, so a new
  // piece needs its check at the same place.
  agent_->ScriptPieces({Pieces({removed, data, overData, name, Piece(2, 100), stats})});
  OpenFlowing();
  ASSERT_TRUE(object_->GetNextPiece());
  EXPECT_EQ(std::string(object_->GetInfoFileRemoved_Path()), "ABCD");
  ASSERT_TRUE(object_->GetNextPiece());
  EXPECT_EQ(object_->GetDataData_Size(), 10u);
  ASSERT_TRUE(object_->GetNextPiece());
  EXPECT_EQ(Thrown([&] { object_->GetDataData_Data(); }).GetCcode(), 36u);
  ASSERT_TRUE(object_->GetNextPiece());
  EXPECT_EQ(Thrown([&] { object_->GetDataBegin_StreamName(); }).GetCcode(), 36u);
  ASSERT_TRUE(object_->GetNextPiece());
  // Shorter than a data-hash piece's fixed part.
  EXPECT_EQ(Thrown([&] { object_->GetDataHash_Size(); }).GetCcode(), 36u);
  ASSERT_TRUE(object_->GetNextPiece());
  // The text fills the piece from offset 252 to 516, so all 264 characters come back although none
  // of them is a terminator.
  EXPECT_EQ(std::string(object_->GetCurrentUsnVolume()), std::string(516 - 252, 'v'));
}

TEST_F(YEntOdsVamBackupFlowTest, ACommitOnAPieceOfSequenceIdZeroSendsTheHighestSeen) {
  platform::StartTestClock();
  agent_->ScriptPieces({Pieces({Piece(4, 76, 5), Piece(4, 76, 9), Piece(4, 76, 0)})});
  OpenFlowing();
  ASSERT_TRUE(object_->GetNextPiece());
  object_->Commit();  // on the piece of sequence id 5
  // Waits for the work item, so that Last finds this commit and the next one is not refused
  // because this one still runs.
  object_->m_commitThread.WaitForCompletion();
  EXPECT_EQ(At<uint64_t>(agent_->Last(VAMCMD_BACKUP_COMMIT), 72), 5u);
  ASSERT_TRUE(object_->GetNextPiece());
  ASSERT_TRUE(object_->GetNextPiece());
  // A second commit within the minute would be skipped, and the check below would then still see
  // the 5 of the first.
  platform::AdvanceTestClock(60000);
  object_->Commit();
  object_->m_commitThread.WaitForCompletion();
  // The current piece has sequence id 0, which would tell the agent nothing, so the highest id
  // seen so far, 9, is sent in its place.
  EXPECT_EQ(At<uint64_t>(agent_->Last(VAMCMD_BACKUP_COMMIT), 72), 9u);
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_BACKUP_COMMIT), 2u);
}

TEST_F(YEntOdsVamBackupFlowTest, FlushSendQueueKeepsACurrentPiecesEntryAndEndsTheSender) {
  agent_->ScriptPieces({Pieces({Piece(4, 76, 1), Piece(4, 76, 2)})});
  OpenFlowing();
  ASSERT_TRUE(object_->GetNextPiece());
  // Ends the sender but leaves the current piece with its reader, so its accessors go on working
  // and the next piece of the same entry can still be fetched.
  object_->FlushSendQueue();
  EXPECT_FALSE(object_->m_senderThread.IsThreadActive());
  ASSERT_TRUE(object_->m_currentEntry);
  EXPECT_EQ(object_->GetPieceSequenceId(), 1u);
  // Nothing of the entry went back.
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_SEND_PIECES), 0u);
  ASSERT_TRUE(object_->GetNextPiece());
  EXPECT_EQ(object_->GetPieceSequenceId(), 2u);
  object_->Close(0);
}

TEST_F(YEntOdsVamBackupFlowTest, TraceTexts) {
  // The test clock stands still unless it is advanced, so the second commit below is certain to
  // fall within the minute and leave its trace.
  platform::StartTestClock();
  agent_->ScriptPieces({Pieces({DataPiece(2, 1000, 154)})});
  TraceCapture trace({BACKUP, VAM_PIECES});
  Open(TQ::YGuid());
  object_->AddFileByMetaData(Record("metadata"));
  object_->Commit();
  object_->Commit();
  ASSERT_TRUE(object_->GetNextPiece());
  object_->SkipData();
  EXPECT_FALSE(object_->GetNextPiece());
  // The sender writes its traces on its own thread, so the pieces must have gone back before the
  // texts are looked for.
  agent_->WaitFor(VAMCMD_SEND_PIECES, 1);
  object_->Close(0);
  // Texts that end in a queue status are cut before its numbers, since those depend on how the
  // threads happen to run. Each text is looked for by itself, so the list does not check their
  // order.
  const char* const lines[] = {
      "Opening backup object %Network%\\H1\\C:",
      "Sender starting",
      "SEND THREAD: Getting used entry off send queue Send queue [T:",
      "SEND THREAD: Got used entry off send queue Send queue [T:",
      "SEND THREAD: Submitting free entry to get queue Send queue [T:",
      "Client committing",
      "Flushing send queue",
      "Sender thread terminating",
      "Getter thread starting",
      "GET THREAD: Getting free entry off get queue Send queue [T:",
      "GET THREAD: Submitting used entry to get queue: Send queue [T:",
      "Waiting for previous commit to complete Send queue [T:",
      "]Get queue [T: ",
      "Starting commit thread",
      "Commit time not 1 minute, not committing",
      "Got next piece data-hash:Size-154:",
      "Skipping data-hash:Size-154:",
      "Getter thread terminating with error ",
      "Closing backup object ",
  };
  for (const char* line : lines) EXPECT_TRUE(trace.Contains(line)) << line;
}

TEST_F(YEntOdsVamBackupFlowTest, AddObjectXmlGoesOnTheSendConnection) {
  Open(TQ::YGuid());
  object_->AddFileByMetaData(Record("metadata"));
  // The record has to be sent first, as its command shows which connection the sender uses.
  agent_->WaitFor(VAMCMD_BACKUP_ADD_FILE_METADATA, 1);
  object_->AddObjectXml(TQ::YString("<Object/>"));
  const SentCommand xml = agent_->Last(VAMCMD_BACKUP_ADD_OBJECT_XML);
  // The text is sent with its terminator: 9 characters and the NUL make 10, after 56 bytes of
  // header and handle.
  ASSERT_EQ(xml.bytes.size(), 56u + sizeof "<Object/>");
  EXPECT_EQ(At<uint64_t>(xml, 48), ScriptedVolumeAgent::kObjectHandle);
  EXPECT_STREQ(reinterpret_cast<const char*>(xml.bytes.data() + 56), "<Object/>");
  EXPECT_EQ(xml.connection, agent_->Last(VAMCMD_BACKUP_ADD_FILE_METADATA).connection);
  EXPECT_NE(xml.connection, agent_->Last(VAMCMD_BACKUP_OBJECT_OPEN).connection);
  agent_->Script(VAMCMD_BACKUP_ADD_OBJECT_XML, {5120, {}, -1});
  // The request is answered within the call, so its failure is thrown right here and not by a
  // later call, as it is for queued records.
  EXPECT_EQ(Thrown([&] { object_->AddObjectXml(TQ::YString("<Object/>")); }).GetCcode(), 5120u);
}

TEST_F(YEntOdsVamBackupFlowTest, AFailedOpenIsThrownAfterItsTraceAndSendsNothingMore) {
  agent_->Script(VAMCMD_BACKUP_OBJECT_OPEN, {5120, {}, -1});
  TraceCapture trace;
  EXPECT_EQ(Thrown([&] { Open(TQ::YGuid()); }).GetCcode(), 5120u);
  EXPECT_TRUE(trace.Contains("Failed to open vam object "));
  EXPECT_EQ(agent_->Commands(), std::vector<uint32_t>{VAMCMD_BACKUP_OBJECT_OPEN});
  // A failed open leaves the object as if it had never been opened, so Close returns a null id and
  // the agent gets no close for a handle it never gave out.
  EXPECT_TRUE(object_->Close(0).IsNull());
  EXPECT_EQ(agent_->Commands().size(), 1u);
}

TEST_F(YEntOdsVamBackupFlowTest, APathThatDoesNotNormaliseIsUsedAsItIs) {
  job_->FailNormalizing(true);
  TraceCapture trace({BACKUP});
  Open(TQ::YGuid());
  // A failure to normalise does not stop the backup: the path given by the caller is kept and the
  // opening is still sent.
  EXPECT_TRUE(object_->GetPath() == path_);
  EXPECT_TRUE(trace.Contains("Opening backup object %Network%\\H1\\C:"));
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_BACKUP_OBJECT_OPEN), 1u);
}

TEST_F(YEntOdsVamBackupFlowTest, ASecondCloseSendsTheCloseAgainUnderTheNextId) {
  Open(TQ::YGuid());
  const _tagGuid first = object_->Close(0);
  // Closing does not make the object forget its opening, so a second call sends a full request
  // again, with its own status of 7 at offset 48 and the last word of the id one higher.
  const _tagGuid second = object_->Close(7);
  EXPECT_EQ(second.word[3], first.word[3] + 1);
  EXPECT_EQ(memcmp(&first, &second, 12), 0);
  EXPECT_EQ(Count(agent_->Commands(), VAMCMD_BACKUP_OBJECT_CLOSE), 2u);
  const SentCommand close = agent_->Last(VAMCMD_BACKUP_OBJECT_CLOSE);
  EXPECT_EQ(close.Word(48), 7u);
  EXPECT_EQ(memcmp(close.bytes.data() + 60, &second, sizeof second), 0);
}

}  // namespace
