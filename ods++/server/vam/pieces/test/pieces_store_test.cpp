// The pieces store behind GET_PIECES and SEND_PIECES: the content-hash
// answers before and after their data pieces, the order of a group's
// pieces, file errors, the size limits of a reply, a refused resize, and
// the requests whose piece list is malformed.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/test/support/trace_capture.h"
#include "support/pieces_suite.h"

namespace {

using Sequence = std::vector<uint64_t>;

class PiecesStoreTest : public PiecesSuite {};

// One step of a store scenario.
struct Step {
  // READY_NONE expects the store to have nothing to hand out, COMPLETE marks it complete with the
  // same call as the manager's Finalize, and TRACED looks for its text in the captured trace
  // lines.
  enum Kind { ADD, ANSWER, GET, READY_NONE, COMPLETE, TRACED } kind;
  std::vector<TestPiece> pieces;  // ADD, ANSWER
  Sequence sent;                  // GET: the stored pieces of the reply
  std::string text;               // TRACED
};

Step Produce(std::vector<TestPiece> pieces) { return {Step::ADD, std::move(pieces), {}, {}}; }
Step Respond(std::vector<TestPiece> pieces) { return {Step::ANSWER, std::move(pieces), {}, {}}; }
Step Pull(Sequence sent) { return {Step::GET, {}, std::move(sent), {}}; }
Step NothingReady() { return {Step::READY_NONE, {}, {}, {}}; }
Step Complete() { return {Step::COMPLETE, {}, {}, {}}; }
Step Traced(const char* text) { return {Step::TRACED, {}, {}, text}; }

using P = TestPiece;

// Plays the steps of each row in order. The order is the point: the same answer acts differently
// before its data piece is added, while the piece is queued and after it has left, and the trace
// text tells these cases apart where the replies alone would not.
TEST_F(PiecesStoreTest, AnswersOrderAndFileErrorsDecideWhatLeaves) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"declined before its data came: never queued",
       {Produce({P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Hash(2, 5, 1000)}), Pull({1, 2}),
        Respond({P::Answer(3, true, 1000)}), Traced("Queueing sequence id for removal later "),
        Produce({P::Data(3, 5, 1000)}), Traced("Detected queued skip, not adding "),
        Produce({P::End(4, 5)}), Pull({4})}},
      {"asked for: leaves at the next reply, once",
       {Produce({P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Hash(2, 5, 1000),
                 P::Data(3, 5, 1000), P::End(4, 5)}),
        Pull({1, 2}), NothingReady(), Respond({P::Answer(3, false)}), Pull({3, 4}),
        Traced("Found id reference  "), NothingReady(),
        // A late "skip" for the data sent already finds nothing.
        Respond({P::Answer(3, true)}), Traced("Queueing sequence id for removal later ")}},
      {"never answered: stays after the end of the data",
       {Produce({P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Hash(2, 5, 1000),
                 P::Data(3, 5, 1000), P::End(4, 5)}),
        Pull({1, 2}), Complete(), NothingReady()}},
      {"small data needs no answer; the data-end goes with the group's last pieces",
       {Produce({P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Data(2, 5, 512), P::End(3, 5)}),
        Pull({1, 2, 3})}},
      {"a stream's data-begin waits for the metadata stream's end",
       {Produce({P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Hash(2, 5, 600), P::Data(3, 5, 600),
                 [] {
                   // This end closes the metadata stream, and pieces 5 and 6 of sub-group 2 may
                   // not leave before it. So the first Pull expects {1, 2, 7}, with the begin of
                   // group 9 overtaking, and the second {3, 4, 5, 6} once piece 3 is answered.
                   P end = P::End(4, 5);
                   end.header()->dataType = VAM_DATA_TYPE_FILE;
                   return end;
                 }(),
                 [] {
                   P begin = P::Begin(5, 5);
                   begin.header()->subGroupId = 2;
                   return begin;
                 }(),
                 [] {
                   // With 100 bytes this piece needs no answer of its own, like the 512-byte one
                   // in an earlier row; only the order of the streams holds it back.
                   P data = P::Data(6, 5, 100);
                   data.header()->subGroupId = 2;
                   return data;
                 }(),
                 P::Begin(7, 9, VAM_PIECE_FLAG_GROUP_START)}),
        Pull({1, 2, 7}), Respond({P::Answer(3, false)}), Pull({3, 4, 5, 6})}},
      {"a file error empties its group, the metadata stream's pieces too",
       {Produce(
            {P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Hash(2, 5, 600), P::Data(3, 5, 600),
             P::Begin(4, 6, VAM_PIECE_FLAG_GROUP_START),
             P::Make(VAM_PIECE_TYPE_INFO_FILE_ERROR, 5, 5, VAM_PIECE_INFO_FILE_ERROR_SIZE + 4)}),
        Traced("Found data group to remove "), Pull({4, 5})}},
      {"other pieces in SEND_PIECES change nothing",
       {Produce(
            {P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START), P::Hash(2, 5, 600), P::Data(3, 5, 600)}),
        Pull({1, 2}),
        Respond({[] {
                   // A data piece that carries the skip mark and the sequence of the held piece 3.
                   // The store walks over it, as the trace shows, but does not take it for an
                   // answer: nothing is ready until the real answer for 3 arrives.
                   P data = P::Data(3, 5, 600);
                   data.header()->skip = 1;
                   return data;
                 }(),
                 P::Begin(3, 5), P::End(3, 5)}),
        Traced("Processing skip entry "), NothingReady(), Respond({P::Answer(3, false)}),
        Pull({3})}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Open();
    // Created for each row and after Open, so lines from an earlier row or from the opening cannot
    // satisfy a TRACED step.
    TraceCapture trace({VAM_PIECES});
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = row.steps[i];
      switch (step.kind) {
        case Step::ADD:
          for (const TestPiece& piece : step.pieces) Add(piece);
          break;
        case Step::ANSWER: {
          const Reply reply = Send(step.pieces);
          EXPECT_EQ(reply.status, 0u);
          // The reply to an answer holds no pieces, just the 48 bytes that also stand in front of
          // the pieces in a GET reply.
          EXPECT_EQ(reply.Length(), 48u);
          break;
        }
        case Step::GET: {
          const Reply reply = Get();
          // ASSERT leaves the whole test, so a failed reply also ends the rows after this one.
          ASSERT_EQ(reply.status, 0u);
          EXPECT_EQ(Sequences(reply), step.sent);
          break;
        }
        case Step::READY_NONE:
          EXPECT_EQ(Ready(), 0u);
          break;
        case Step::COMPLETE:
          Store().SetComplete(true, false);
          break;
        case Step::TRACED:
          EXPECT_TRUE(trace.Contains(step.text)) << step.text;
          // Cleared after the check, so the next TRACED step needs a line written since this one.
          trace.Clear();
          break;
      }
    }
  }
}

// Several sources meet in one statistics piece: the two information pieces give one failed and one
// removed file, together processedFiles 2, and the answer for sequence 9 gives 4096 skipped bytes
// although no piece 9 was added.
TEST_F(PiecesStoreTest, TheFileErrorIsCountedAndTheAnswersSkippedBytesToo) {
  Open();
  Add(P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START));
  // The error has the same group 5 as the begin piece and takes piece 1 out of the store, hence
  // {2, 3} at the end and not {1, 2, 3}.
  Add(P::Make(VAM_PIECE_TYPE_INFO_FILE_ERROR, 2, 5, VAM_PIECE_INFO_FILE_ERROR_SIZE + 4));
  Add(P::Make(VAM_PIECE_TYPE_INFO_FILE_REMOVED, 3, 6, VAM_PIECE_INFO_PATH_SIZE + 4));
  EXPECT_EQ(Send({P::Answer(9, true, 4096)}).status, 0u);
  const Reply reply = Get();
  const std::vector<TestPiece> pieces = reply.Pieces();
  // Three pieces but only two sequences below: the statistics piece leads the reply, and Sequences
  // leaves it out.
  ASSERT_EQ(pieces.size(), 3u);
  const auto* stats = Statistics(pieces[0]);
  EXPECT_EQ(Value(stats->failedFiles), 1u);
  EXPECT_EQ(Value(stats->removedFiles), 1u);
  EXPECT_EQ(Value(stats->processedFiles), 2u);
  // The answer came before any reply took the statistics.
  EXPECT_EQ(Value(stats->skippedBytes), 4096u);
  EXPECT_EQ(Sequences(reply), (Sequence{2, 3}));
}

TEST_F(PiecesStoreTest, AnAnswerWhileTheProducerWaitsForMemoryFreesTheEntry) {
  // One piece of 1000 data bytes fits into 1800, two do not, so the second Add has to wait for
  // memory although entries are still free.
  Open("<Options><Option Type=\"Pieces\" EntryCount=\"4\" MaxMemory=\"1800\"/></Options>");
  Add(P::Data(3, 5, 1000));
  // Holds the producer in its 500 ms wait, so the answers arrive during that wait and not by luck
  // of timing.
  PauseRecord::Get().HoldWhen([](uint32_t ms) { return ms == 500; });
  auto producer = std::async(std::launch::async, [this] {
    PauseRecord::Get().Register();
    Add(P::Data(5, 5, 1000));
  });
  ASSERT_TRUE(PauseRecord::Get().WaitHeld()) << "the second piece waits for memory";
  TraceCapture trace({VAM_PIECES});
  // Both declined: the first goes at once, the second once it is queued.
  EXPECT_EQ(Send({P::Answer(3, true), P::Answer(5, true)}).status, 0u);
  // The producer may go on only after both answers are in, because piece 5 has to find its skip
  // already queued when memory comes free.
  PauseRecord::Get().Release();
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Rethrows here whatever Add may have thrown on the producer's thread.
  producer.get();
  EXPECT_TRUE(trace.Contains("Detected queued skip, moving to free "));
  EXPECT_EQ(Store().GetUsedCount(), 0u);
  EXPECT_EQ(Store().GetFreeCount(), 4u);
  EXPECT_LE(Store().GetAccountedSize(true), 1800u);
}

// Thirty answered pieces of 1 MiB leave as 25 and 5. The piece that takes the total past the part
// size still belongs to the reply, so a piece larger than the part size can leave too.
TEST_F(PiecesStoreTest, AReplyTakesStoredPiecesUntilTheirTotalPassesThePartSize) {
  Open("<Options><Option Type=\"Pieces\" EntryCount=\"100\"/></Options>");
  Get();  // the first reply carries the statistics piece
  std::vector<TestPiece> answers;
  for (uint64_t i = 0; i < 30; ++i) {
    const uint64_t sequence = 10 + 2 * i;
    Add(P::Data(sequence, uint32_t(i), 1048576));
    answers.push_back(P::Answer(sequence, false));
  }
  EXPECT_EQ(Send(answers).status, 0u);
  const Reply first = Get();
  EXPECT_EQ(first.Pieces().size(), 25u);
  // 48 bytes in front, then 25 pieces of 154 header bytes and 1048576 data bytes: 48 + 25 *
  // 1048730 = 26218298.
  EXPECT_EQ(first.Length(), 26218298u);
  EXPECT_EQ(Get().Pieces().size(), 5u);

  // With a part size below one piece, each piece goes alone.
  Open();
  context_->m_largeFilePartSize = 1000;
  Get();
  TraceCapture trace({VAM_PIECES});
  Add(P::Make(VAM_PIECE_TYPE_INFO_FILE_EXCLUDED, 1, 1, 2000));
  Add(P::Make(VAM_PIECE_TYPE_INFO_FILE_EXCLUDED, 2, 2, 2000));
  EXPECT_EQ(Sequences(Get()), (Sequence{1}));
  EXPECT_TRUE(trace.Contains("Skipping piece due to offset "));
  EXPECT_EQ(Sequences(Get()), (Sequence{2}));
}

TEST_F(PiecesStoreTest, WarningsFillTheReplyUpToItsLimitBeforeTheStatistics) {
  Open();
  for (uint32_t i = 0; i < 15604; ++i) job_.m_warningQueue.AddWarning(5144, "moved");
  const Reply first = Get();
  // This is 48 + 15603 * 336. One more warning would make 5242992, past 5 MiB (5242880), so the
  // last of the 15604 stays queued.
  EXPECT_EQ(first.Length(), 5242656u);
  const std::vector<TestPiece> pieces = first.Pieces();
  EXPECT_EQ(pieces.size(), 15603u);
  for (const TestPiece& piece : pieces)
    ASSERT_EQ(Value(piece.header()->type), uint32_t{VAM_PIECE_TYPE_INFO_WARNING});
  const Reply second = Get();
  // 48 bytes in front and 336 for the remaining warning leave 516 for the statistics piece.
  EXPECT_EQ(second.Length(), 900u);
  const std::vector<TestPiece> last = second.Pieces();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(Value(last[0].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_WARNING});
  EXPECT_EQ(Value(last[1].header()->type), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
  EXPECT_EQ(job_.m_warningQueue.GetWarningCount(), 0u);
}

// A reply that cannot be delivered must not lose what it had gathered: the queued warning, the
// information pieces and the answered data piece have to turn up in order in the next one.
TEST_F(PiecesStoreTest, ARefusedResizeKeepsThePiecesForTheNextReply) {
  Open();
  Get();
  for (uint64_t sequence = 1; sequence <= 3; ++sequence)
    Add(P::Make(VAM_PIECE_TYPE_INFO_FILE_EXCLUDED, sequence, uint32_t(sequence), 1000));
  Add(P::Data(4, 4, 600));
  EXPECT_EQ(Send({P::Answer(4, false)}).status, 0u);
  job_.m_warningQueue.AddWarning(5144, "kept");
  // The three 1000-byte pieces alone pass this limit, so growing the reply is refused. The limit
  // is global and goes back to 0 before the checks, so a failed check cannot leave it set.
  SvcGetGlobalDataEx()->maxCommandLength = 2000;
  const Reply refused = Get();
  SvcGetGlobalDataEx()->maxCommandLength = 0;
  EXPECT_EQ(refused.status, 36u);
  const Reply next = Get();
  EXPECT_EQ(next.status, 0u);
  EXPECT_EQ(Sequences(next), (Sequence{0, 1, 2, 3, 4})) << "the warning, then the pieces";
  EXPECT_EQ(Value(next.Pieces().at(0).bytes[4]), uint8_t{VAM_PIECE_TYPE_INFO_WARNING});
}

TEST_F(PiecesStoreTest, AMalformedPieceListAppliesNoAnswer) {
  Open();
  Add(P::Begin(1, 5, VAM_PIECE_FLAG_GROUP_START));
  Add(P::Hash(2, 5, 600));
  Add(P::Data(3, 5, 600));
  EXPECT_EQ(Sequences(Get()), (Sequence{1, 2}));
  const TestPiece send = P::Answer(3, false);
  // Puts a valid answer for piece 3 in front of the malformed one. If answers were applied while
  // the list is still being read, piece 3 would be released before the bad entry is met, and Ready
  // would show it.
  const auto request = [&](uint32_t size, uint32_t length) {
    std::vector<uint8_t> data(8);
    data.insert(data.end(), send.bytes.begin(), send.bytes.end());
    TestPiece bad = P::Answer(3, false);
    // The size field and the bytes really present are set apart: size 155 with 154 bytes claims
    // one byte that the packet does not have.
    bad.header()->size = size;
    bad.bytes.resize(length);
    data.insert(data.end(), bad.bytes.begin(), bad.bytes.end());
    return data;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } rows[] = {
      {"size 0", request(0, 154)},
      {"shorter than a header", request(40, 40)},
      {"one past the packet", request(155, 154)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TraceCapture trace;
    EXPECT_EQ(SendRaw(row.data).status, 36u);
    bool critical = false;
    for (const auto& line : trace.Lines())
      critical = critical || line.prefix.find("CRITICAL") != std::string::npos;
    EXPECT_TRUE(critical);
    EXPECT_EQ(Ready(), 0u) << "the valid answer before it was not applied";
  }
  // The same answer alone now works, which shows that the refused requests left piece 3 held and
  // still waiting.
  EXPECT_EQ(Send({send}).status, 0u);
  EXPECT_EQ(Sequences(Get()), (Sequence{3}));
}

}  // namespace
