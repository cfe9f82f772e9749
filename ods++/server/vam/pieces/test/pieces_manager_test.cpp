// The pieces manager on the test clock: the statistics piece (layout,
// interval, counters, place in the reply), the session times, the wait of
// an empty GET_PIECES and how pieces, answers, the end of the data, a
// cancel and the final statistics piece end it.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "sup++/test/support/runtime_fixture.h"
#include "sup/test/support/trace_capture.h"
#include "support/pieces_suite.h"

namespace {

using Sequence = std::vector<uint64_t>;
using P = TestPiece;

class PiecesManagerTest : public PiecesSuite {
 protected:
  // A GET_PIECES on a thread of its own whose pauses the record sees.
  std::future<Reply> GetAsync() {
    return std::async(std::launch::async, [this] {
      PauseRecord::Get().Register();
      return Get();
    });
  }
  static Reply Wait(std::future<Reply>& reply) {
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return reply.get();
  }
};

TEST_F(PiecesManagerTest, TheStatisticsPieceGoesFirstThenEveryTenSeconds) {
  Open();
  const Reply first = Get();
  ASSERT_EQ(first.status, 0u);
  ASSERT_EQ(first.Length(), 48u + 516u);
  const std::vector<TestPiece> stats = first.Pieces();
  const _tagVAM_PIECE_HDR* header = stats[0].header();
  EXPECT_EQ(Value(header->magic), 0u);
  EXPECT_EQ(Value(header->type), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
  EXPECT_EQ(Value(header->size), 516u);

  platform::AdvanceTestClock(10000);
  Add(P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START));
  EXPECT_EQ(Get().Pieces().size(), 1u) << "10 s later: no statistics piece";

  platform::AdvanceTestClock(1000);
  Add(P::Begin(2, 6, VAM_PIECE_FLAG_GROUP_START));
  job_.m_warningQueue.AddWarning(5144, "moved");
  const std::vector<TestPiece> pieces = Get().Pieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(Value(pieces[0].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_WARNING});
  EXPECT_EQ(Value(pieces[1].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
  EXPECT_EQ(Value(pieces[2].header()->sequenceId), 2u);
}

TEST_F(PiecesManagerTest, FileSizesCountByClassAndEmptyQueuesGiveNoPercent) {
  YPiecesBackupManager& pieces = Open();
  pieces.CountNewFile(1048576);
  pieces.CountChangedFile(26214400);
  pieces.CountUnchangedFile(26214401);
  pieces.CountMultiPathFile();
  const std::vector<TestPiece> reply = Get().Pieces();
  ASSERT_EQ(reply.size(), 1u);
  const std::vector<uint8_t>& bytes = reply[0].bytes;
  const auto at = [&bytes](size_t offset) {
    uint64_t value = 0;
    std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
  };
  EXPECT_EQ(at(196), 1u) << "small";
  EXPECT_EQ(at(188), 1u) << "medium";
  EXPECT_EQ(at(204), 1u) << "large";
  EXPECT_EQ(at(212), 1u) << "new";
  EXPECT_EQ(at(84), 1u) << "unchanged";
  EXPECT_EQ(at(100), 3u) << "files";
  EXPECT_EQ(at(108), 1u) << "several paths";
  EXPECT_EQ(at(116), 1048576u + 26214400u + 26214401u) << "bytes";
  EXPECT_EQ(at(124), 26214401u) << "skipped";
  const auto* stats = Statistics(reply[0]);
  EXPECT_EQ(Value(stats->storeTotal), 50u);
  EXPECT_EQ(Value(stats->storeUsed), 0u);
  EXPECT_EQ(Value(stats->storeUsedPercent), 0u);
  EXPECT_EQ(Value(stats->fileQueueTotal), 0u);
  EXPECT_EQ(Value(stats->fileQueueUsedPercent), 0u);
  EXPECT_NE(Value(stats->processMemory), 0u);
}

TEST_F(PiecesManagerTest, SessionTimesAreTakenAtOpenDistinctAndIncreasingWithoutAWait) {
  // A context that is never opened takes none.
  auto unopened = std::make_shared<YObjectContext>(object_, &job_);
  EXPECT_EQ(unopened->m_piecesManager->GetSessionTime(), 0u);

  // The test clock stands still: three opens within one second.
  const uint64_t now = SvcGetTime();
  const uint64_t first = Open().GetSessionTime();
  const uint64_t second = Open().GetSessionTime();
  const uint64_t third = Open().GetSessionTime();
  EXPECT_GE(first, now);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  // A clock that has moved past the last time is taken as it reads.
  platform::AdvanceTestClock(3600 * 1000);
  EXPECT_EQ(Open().GetSessionTime(), SvcGetTime());
  for (uint32_t ms : PauseRecord::Get().Pauses()) EXPECT_LT(ms, 1000u);
}

TEST_F(PiecesManagerTest, AnEmptyReplyWaitsWithoutPausesUntilAPieceOrAnAnswerLetsOneGo) {
  Open();
  Get();
  const size_t pauses = PauseRecord::Get().Pauses().size();
  std::future<Reply> waiting = GetAsync();
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Store().GetUsedWaitCount() == 1; }));
  Add(P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START));
  EXPECT_EQ(Sequences(Wait(waiting)), (Sequence{1}));

  // A data piece held for its answer: the answer, which adds nothing to
  // the store, lets the waiting reply take it.
  Add(P::Hash(2, 6, 600));
  EXPECT_EQ(Sequences(Get()), (Sequence{2}));
  Add(P::Data(3, 6, 600));
  waiting = GetAsync();
  ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Store().GetUsedWaitCount() == 1; }));
  EXPECT_EQ(Send({P::Answer(3, false)}).status, 0u);
  EXPECT_EQ(Sequences(Wait(waiting)), (Sequence{3}));
  EXPECT_EQ(PauseRecord::Get().Pauses().size(), pauses) << "woken, never paused";
}

TEST_F(PiecesManagerTest, TheEndOfTheDataComesAfterPendingWarningsAndYieldsToAStoredError) {
  YPiecesBackupManager& pieces = Open();
  Get();
  pieces.Finalize(7);
  EXPECT_EQ(Sequences(Get()), (Sequence{})) << "the final statistics piece";
  // Warnings queued after the last piece go in a reply of their own.
  job_.m_warningQueue.AddWarning(5144, "moved");
  const Reply warned = Get();
  EXPECT_EQ(warned.status, 0u);
  ASSERT_EQ(warned.Pieces().size(), 1u);
  EXPECT_EQ(Value(warned.Pieces()[0].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_WARNING});
  EXPECT_EQ(Get().status, 5118u);
  // The error the object then ends with is what the server learns.
  pieces.EndOfData(
      TQ::YError(VAM_EXC, 5120, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test", nullptr));
  EXPECT_EQ(Get().status, 5120u);
}

TEST_F(PiecesManagerTest, TheEndOfTheDataOrACancelEndsWaitingRepliesAndProducers) {
  const struct {
    const char* name;
    uint32_t status;
  } rows[] = {{"end of data", 5120}, {"cancel", 66}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    YPiecesBackupManager& pieces =
        Open("<Options><Option Type=\"Pieces\" EntryCount=\"1\"/></Options>");
    Get();
    Add(P::Hash(1, 5, 600));
    Get();
    Add(P::Data(2, 5, 600));  // the only entry, held until asked for
    auto producer = std::async(std::launch::async, [this]() -> uint32_t {
      try {
        Add(P::Begin(3, 6, VAM_PIECE_FLAG_GROUP_START));
        return 0;
      } catch (const TQ::YError& error) {
        return error.GetCcode();
      }
    });
    std::future<Reply> waiting = GetAsync();
    ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Store().GetUsedWaitCount() == 1; }));
    ASSERT_TRUE(runtime_fixture::WaitUntil([&] { return Store().GetFreeWaitCount() == 1; }));
    if (row.status == 66) {
      pieces.Cancel();
    } else {
      pieces.EndOfData(TQ::YError(VAM_EXC, row.status, TQ::YERROR_KIND_STATUS, __LINE__, "test",
                                  "test", nullptr));
    }
    EXPECT_EQ(Wait(waiting).status, row.status);
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(producer.get(), row.status);
  }
}

TEST_F(PiecesManagerTest, FinalizeSendsTheLastStatisticsPieceBeforeTheEnd) {
  YPiecesBackupManager& pieces = Open();
  Get();
  Add(P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START));
  pieces.CountNewFile(10);
  pieces.Finalize(7);
  const std::vector<TestPiece> last = Get().Pieces();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(Value(last[0].header()->sequenceId), 1u);
  EXPECT_EQ(Value(last[1].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
  EXPECT_EQ(Value(Statistics(last[1])->newFiles), 1u);
  EXPECT_EQ(Get().status, 5118u);
  EXPECT_EQ(Get().status, 5118u) << "and so on";
}

}  // namespace
