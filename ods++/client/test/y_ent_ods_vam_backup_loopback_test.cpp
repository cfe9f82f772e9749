// The backup object against the scripted volume agent over a loopback
// session to this process's own listener: the object connection and the
// three the object allocates share that session, each request goes on its
// own connection, and the agent's failures cross the wire as statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ods++/test/support/backup_flow_suite.h"
#include "ods++/test/support/vam_piece_bytes.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"

namespace {

class YEntOdsVamBackupLoopbackTest : public BackupFlowSuite<VamLoopbackJobSuite> {
 protected:
  // The agent's end of the connection the last request of that number
  // came on.
  uint64_t AgentConnection(uint32_t command) const { return agent_->Last(command).connection; }
};

TEST_F(YEntOdsVamBackupLoopbackTest, EveryRequestGoesOnItsOwnConnectionOfOneSession) {
  platform::StartTestClock();
  agent_->ScriptPieces({Pieces({Piece(3, 200, 5), Piece(4, 90, 6), Piece(4, 76, 7)})});
  OpenFlowing();
  EXPECT_TRUE(object_->GetNextPiece());
  EXPECT_TRUE(object_->GetNextPiece());
  object_->SetPieceDatabaseId(0x77);
  EXPECT_TRUE(object_->GetNextPiece());
  object_->Commit();
  object_->m_commitThread.WaitForCompletion();
  EXPECT_FALSE(object_->GetNextPiece());
  agent_->WaitFor(VAMCMD_SEND_PIECES, 1);

  const SentCommand sent = agent_->Last(VAMCMD_SEND_PIECES);
  ASSERT_EQ(sent.bytes.size(), 284u);
  for (size_t i = 0; i < 3; ++i) {
    const size_t header = 56 + 76 * i;
    EXPECT_EQ(sent.Word(header + 8), 76u) << i;
    EXPECT_EQ(sent.Word(header + 28), i == 1 ? 0x77u : 0u) << i;
    EXPECT_EQ(sent.Word(header + 20) & 0x40u, i == 1 ? 0x40u : 0u) << i;
  }
  EXPECT_EQ(At<uint64_t>(agent_->Last(VAMCMD_BACKUP_COMMIT), 72), 7u);

  // The client's four connections ride one session...
  const uint64_t session = SessionOf(connection_);
  ASSERT_NE(session, 0u);
  for (const TQ::YConnection* connection :
       {&object_->m_getConnection, &object_->m_sendConnection, &object_->m_commitConnection})
    EXPECT_EQ(SessionOf(connection->GetHandle()), session);
  // ...and arrive as four connections of the agent's end of it.
  const std::vector<uint64_t> ends = {
      AgentConnection(VAMCMD_BACKUP_OBJECT_OPEN), AgentConnection(VAMCMD_GET_PIECES),
      AgentConnection(VAMCMD_SEND_PIECES), AgentConnection(VAMCMD_BACKUP_COMMIT)};
  const uint64_t agentSession = SessionOf(ends[0]);
  ASSERT_NE(agentSession, 0u);
  EXPECT_NE(agentSession, session);
  for (size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(SessionOf(ends[i]), agentSession) << i;
    for (size_t j = i + 1; j < ends.size(); ++j) EXPECT_NE(ends[i], ends[j]) << i << " " << j;
  }
  for (const SentCommand& request : agent_->Sent()) {
    if (request.id == VAMCMD_GET_PIECES) {
      EXPECT_EQ(request.connection, ends[1]);
    }
  }

  object_->Close(0);
  const SentCommand close = agent_->Last(VAMCMD_BACKUP_OBJECT_CLOSE);
  EXPECT_EQ(close.connection, ends[0]);
  EXPECT_EQ(At<uint64_t>(close, 76), 7u);
}

TEST_F(YEntOdsVamBackupLoopbackTest, AHeldGetDoesNotDelayWhatTheSenderReturns) {
  ASSERT_NO_FATAL_FAILURE(SendWhileAGetIsHeld());
  const SentCommand record = agent_->Last(VAMCMD_BACKUP_ADD_FILE_METADATA);
  EXPECT_EQ(std::string(record.bytes.begin() + 56, record.bytes.end()), "metadata");
}

TEST_F(YEntOdsVamBackupLoopbackTest, ANullIdSendsTheRecordsInCallOrderBeforeTheFirstCommit) {
  Open(TQ::YGuid());
  object_->AddFileByHash(Record("first"));
  object_->AddFileByMetaData(Record("second"));
  object_->AddFileByHash(Record(""));
  object_->AddFileByHash(Record("third"));
  object_->Commit();
  object_->m_commitThread.WaitForCompletion();
  std::vector<std::string> order;
  for (const SentCommand& request : agent_->Sent()) {
    if (request.id == VAMCMD_BACKUP_ADD_FILE_HASH || request.id == VAMCMD_BACKUP_ADD_FILE_METADATA)
      order.emplace_back(request.bytes.begin() + 56, request.bytes.end());
    if (request.id == VAMCMD_BACKUP_COMMIT) order.emplace_back("commit");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "commit"}));
  EXPECT_FALSE(object_->GetNextPiece());
}

TEST_F(YEntOdsVamBackupLoopbackTest, TheAgentsFailuresComeBackAsTheirStatus) {
  // The second pull fails: the first run is still read.
  agent_->Script(VAMCMD_GET_PIECES, {0, Pieces({Piece(4, 76, 1)}), -1});
  agent_->FailCommand(VAMCMD_GET_PIECES, 2, 5120);
  TraceCapture trace;
  OpenFlowing();
  ASSERT_TRUE(object_->GetNextPiece());
  EXPECT_EQ(Thrown([&] { object_->GetNextPiece(); }).GetCcode(), 5120u);
  EXPECT_TRUE(trace.Contains("Error getting next piece "));
  object_->Close(0);

  // A failed return of the pieces reaches a caller waiting for an entry
  // (the getter waits meanwhile in a held pull, without error).
  agent_->Clear();
  agent_->Script(VAMCMD_GET_PIECES, {0, Pieces({Piece(4, 76, 1)}), -1});
  agent_->HoldCommand(VAMCMD_GET_PIECES, 2);
  agent_->FailCommand(VAMCMD_SEND_PIECES, 1, 5121);
  OpenFlowing();
  ASSERT_TRUE(object_->GetNextPiece());
  // The first record hands the pieces buffer on; at the latest once the
  // pool is used up the failure comes back.
  EXPECT_EQ(Thrown([&] {
              for (int i = 0; i <= 32; ++i) object_->AddFileByMetaData(Record("record"));
            }).GetCcode(),
            5121u);
}

}  // namespace
