// The restore pieces manager: its two stores' sizes, SEND_PIECES into the
// incoming queue and the reuse of its buffers, the object XML collected
// from the front of the stream, the end of the incoming data, the waits
// that an error or a cancel ends, and the final GET_PIECES.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "ods++/server/vam/pieces/y_pieces_restore_manager.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/pieces_suite.h"

namespace {

using P = TestPiece;

// Drives a restore pieces manager in both directions on the suite's Send and Get calls. Sent
// pieces land in the incoming queue, where a test plays the consumer by taking each with
// GetIncomingPiece and giving its buffer back with PutIncomingPiece; replies are drawn from a
// separate outgoing store. Both stores belong to the manager of the current context_, so a test
// calls OpenRestore before anything else, and a further call starts again with fresh queues. Tests
// that need a blocked sender or consumer run it on a second thread and end the wait from the
// test's own.
class PiecesRestoreManagerTest : public PiecesSuite {
 protected:
  // The old context is dropped before its successor is built, so references from an earlier call
  // are dead afterwards. The options are parsed before Initialize because it sizes the incoming
  // queue from them.
  YPiecesRestoreManager& OpenRestore(const char* options = "<Options/>") {
    context_.reset();
    context_ = std::make_shared<YObjectContext>(object_, &restoreJob_);
    context_->m_optionsXml.Parse(options);
    Restore().Initialize(context_.get());
    return Restore();
  }
  // Looks the manager up through context_ on each call, so it follows the latest OpenRestore and
  // needs one to have been made.
  YPiecesRestoreManager& Restore() {
    return *context_->m_piecesManager.Cast<YPiecesRestoreManager>();
  }
  YPiecesStore& Incoming() { return Restore().GetIncomingQueue(); }

  // A piece of the object's stream (data type 0).
  static P Object(uint32_t type, uint64_t sequence, uint32_t streamType, uint32_t size) {
    P piece = P::Make(type, sequence, 0xFFFFFFFF, size);
    piece.header()->dataType = VAM_DATA_TYPE_OBJECT;
    piece.header()->streamType = streamType;
    return piece;
  }
  // A data piece of the object's stream carrying text, then tail bytes
  // that are not its data.
  static P Xml(uint64_t sequence, const std::string& text, uint32_t streamType = 1,
               const std::string& tail = "") {
    // The piece's size covers text and tail, while cData below counts the text alone. With the 5
    // byte tail "<a b=" the piece is 5 bytes longer than its header and data, which lets a test
    // see whether a reader stops at cData.
    P piece = Object(VAM_PIECE_TYPE_DATA_DATA, sequence, streamType,
                     uint32_t(VAM_PIECE_DATA_DATA_SIZE + text.size() + tail.size()));
    reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(piece.bytes.data())->cData =
        uint32_t(text.size());
    std::copy(text.begin(), text.end(), piece.bytes.begin() + VAM_PIECE_DATA_DATA_SIZE);
    std::copy(tail.begin(), tail.end(), piece.bytes.begin() + VAM_PIECE_DATA_DATA_SIZE + text.size());
    return piece;
  }
  static P File(uint64_t sequence) { return P::Data(sequence, 4, 600); }

  // The sequence ids of the pieces the queue still gives, once ended.
  std::vector<uint64_t> Remaining() {
    // Ending the data first is what lets the loop finish: an empty queue then gives an empty entry
    // instead of waiting. It also makes this the last step for a queue, as the end stays set.
    Restore().SignalEndOfData();
    std::vector<uint64_t> ids;
    while (YPieceEntry piece = Restore().GetIncomingPiece()) {
      ids.push_back(uint64_t{(*piece)->sequenceId});
      Restore().PutIncomingPiece(piece);
    }
    return ids;
  }

  static uint32_t Code(std::future<uint32_t>& code) {
    EXPECT_EQ(code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return code.get();
  }

  // OpenRestore builds its contexts on this job instead of the suite's job_; the restore level
  // goes with the cast in Restore().
  YJobContext restoreJob_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
};

TEST_F(PiecesRestoreManagerTest, InitializeSizesTheIncomingQueueFromTheOptions) {
  const struct {
    const char* options;
    uint32_t entries;
    uint64_t memory;
  } rows[] = {
      {"<Options/>", 50, 52428800},
      {"<Options><Option Type=\"Pieces\" EntryCount=\"7\" MaxMemory=\"4096\"/></Options>", 7,
       4096},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    TraceCapture trace({VAM_PIECESM});
    OpenRestore(row.options);
    EXPECT_EQ(Incoming().GetTotalCount(), row.entries);
    EXPECT_EQ(Incoming().GetLimit(), row.memory);
    // Both rows expect the same outgoing figures, so the Pieces option must reach the incoming
    // queue only: 7 entries there still leave 50 here.
    EXPECT_EQ(Restore().GetPiecesStore().GetTotalCount(), 50u) << "the outgoing store";
    EXPECT_EQ(Restore().GetPiecesStore().GetLimit(), 10485760u);
    EXPECT_TRUE(trace.Contains("YPiecesRestoreManager: Initializing pieces restore manager with "
                               "entry count " +
                               std::to_string(row.entries) + " max memory size " +
                               std::to_string(row.memory)));
  }
}

TEST_F(PiecesRestoreManagerTest, SendPiecesWaitsForABufferThatTheConsumerGivesBack) {
  OpenRestore("<Options><Option Type=\"Pieces\" EntryCount=\"1\"/></Options>");
  // Needs its own thread: with one entry, the second piece of the same request cannot be stored
  // until the loop below has put the first one back.
  auto sent = std::async(std::launch::async, [this] {
    return Send({File(1), File(2), P::Begin(3, 4), File(4)}).status;
  });
  std::vector<uint64_t> taken;
  for (int i = 0; i < 4; ++i) {
    YPieceEntry piece = Restore().GetIncomingPiece();
    ASSERT_TRUE(piece);
    taken.push_back(uint64_t{(*piece)->sequenceId});
    // The single buffer holds data pieces and a begin piece in turn, so its reported size has to
    // follow the piece now in it, not an earlier one.
    EXPECT_EQ(piece->Size(), uint32_t{(*piece)->size}) << "exactly the piece";
    Restore().PutIncomingPiece(piece);
  }
  EXPECT_EQ(Code(sent), 0u);
  EXPECT_EQ(taken, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(Incoming().GetTotalCount(), 1u) << "one buffer took every piece";
}

TEST_F(PiecesRestoreManagerTest, ParseObjectXmlTakesTheLeadingXmlStreamOnly) {
  // The first row cuts this after 9 characters, between "<Object a" and the equals sign, so
  // neither half parses alone and the pieces' text has to be joined first.
  const std::string document = "<Object a=\"1\"><Child/></Object>";
  const struct {
    const char* name;
    std::vector<P> pieces;
    bool parsed;
    std::vector<uint64_t> remaining;
  } rows[] = {
      {"text in two pieces, no NUL",
       {Object(VAM_PIECE_TYPE_DATA_BEGIN, 1, 1, VAM_PIECE_DATA_BEGIN_SIZE),
        Xml(2, document.substr(0, 9)), Xml(3, document.substr(9)),
        Object(VAM_PIECE_TYPE_DATA_END, 4, 1, VAM_PIECE_DATA_END_SIZE), File(5)},
       true,
       {5}},
      {"the NUL the backup sends", {Xml(1, document + '\0'), File(5)}, true, {5}},
      {"stream type 2", {Xml(1, document, 2), File(5)}, true, {5}},
      {"bytes after the data are not text", {Xml(1, document, 1, "<a b="), File(5)}, true, {5}},
      {"no data pieces",
       {Object(VAM_PIECE_TYPE_DATA_BEGIN, 1, 1, VAM_PIECE_DATA_BEGIN_SIZE),
        Object(VAM_PIECE_TYPE_DATA_END, 2, 1, VAM_PIECE_DATA_END_SIZE), File(5)},
       false,
       {5}},
      // Cut inside a value: a parse that is not stopped at the text's
      // end reads on past the buffer.
      {"text that does not parse", {Xml(1, "<Object a=\"12345"), File(5)}, false, {5}},
      {"file data first", {File(5), Xml(6, document)}, false, {5, 6}},
      {"the object's attributes stream", {Object(VAM_PIECE_TYPE_DATA_DATA, 5, 0, 160)}, false, {5}},
      {"nothing before the end", {}, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenRestore();
    if (!row.pieces.empty()) ASSERT_EQ(Send(row.pieces).status, 0u);
    // The other rows each hold a piece that stops the collecting, so they need no end. With
    // nothing sent, only the end of the data keeps ParseObjectXml from waiting.
    if (row.pieces.empty()) Restore().SignalEndOfData();
    TiXmlDocument parsed;
    EXPECT_EQ(Restore().ParseObjectXml(parsed), row.parsed);
    if (row.parsed) {
      ASSERT_NE(parsed.RootElement(), nullptr);
      EXPECT_STREQ(parsed.RootElement()->Value(), "Object");
      EXPECT_STREQ(parsed.RootElement()->Attribute("a"), "1");
      EXPECT_NE(parsed.RootElement()->FirstChildElement("Child"), nullptr);
    }
    // Free and used together fall short of 50 if the parser still holds an entry, whether it
    // succeeded or not. With file data first, the two unread pieces count as used and the other 48
    // as free.
    EXPECT_EQ(Incoming().GetFreeCount() + Incoming().GetUsedCount(), 50u)
        << "every buffer is the queue's again";
    EXPECT_EQ(Remaining(), row.remaining) << "the first other piece stays first";
  }
}

TEST_F(PiecesRestoreManagerTest, AnXmlPieceWhoseDataRunsPastItFailsAndKeepsItsBuffer) {
  OpenRestore();
  P piece = Xml(1, "<Object/>");
  // The text is 9 bytes long, so a count of 10 reaches one byte past the end of the piece.
  reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(piece.bytes.data())->cData = 10;
  ASSERT_EQ(Send({piece, File(5)}).status, 0u) << "bodies are their readers' to check";
  TraceCapture trace({CRITICAL});
  TiXmlDocument parsed;
  EXPECT_EQ(Thrown([&] { Restore().ParseObjectXml(parsed); }).GetCcode(), 36u);
  EXPECT_TRUE(trace.Contains("carries data in"));
  // Of 50 buffers only the one with the unread file piece is in use; the bad piece's buffer went
  // back although the parse threw.
  EXPECT_EQ(Incoming().GetFreeCount(), 49u);
  EXPECT_EQ(Remaining(), (std::vector<uint64_t>{5}));
}

TEST_F(PiecesRestoreManagerTest, AfterTheEndOfDataTheQueueDrainsThenGivesNothing) {
  OpenRestore();
  ASSERT_EQ(Send({File(1)}).status, 0u);
  Restore().SignalEndOfData();
  EXPECT_TRUE(Restore().GetIncomingPiece()) << "what came before the end";
  EXPECT_FALSE(Restore().GetIncomingPiece());
  EXPECT_FALSE(Restore().GetIncomingPiece());

  // A consumer that waits when the end comes.
  OpenRestore();
  auto waiting = std::async(std::launch::async,
                            [this] { return bool(Restore().GetIncomingPiece()); });
  // Nothing checks that the consumer is already waiting, and nothing needs to: whether the end
  // comes before or during its call, the result is an empty entry.
  Restore().SignalEndOfData();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST_F(PiecesRestoreManagerTest, AnErrorOrACancelEndsTheWaitsOfProducerAndConsumer) {
  const struct {
    const char* name;
    bool cancel;
    uint32_t code;
  } rows[] = {{"end of data with an error", false, 1117}, {"cancel", true, 66}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenRestore("<Options><Option Type=\"Pieces\" EntryCount=\"1\"/></Options>");
    ASSERT_EQ(Send({File(1)}).status, 0u);
    // Holding the only entry blocks both sides at once: the sender has no buffer to fill and the
    // consumer has an empty queue.
    YPieceEntry held = Restore().GetIncomingPiece();
    // The server's next piece finds no free buffer; the consumer finds
    // no piece.
    auto sender = std::async(std::launch::async, [this] { return Send({File(2)}).status; });
    auto consumer = std::async(std::launch::async, [this] {
      // The same code arrives in two ways: the consumer gets it as a thrown error, the sender as
      // the status of its reply.
      return Thrown([this] { Restore().GetIncomingPiece(); }).GetCcode();
    });
    if (row.cancel) {
      Restore().Cancel();
    } else {
      Restore().EndOfData(
          TQ::YError(VAM_EXC, 1117, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test", nullptr));
    }
    EXPECT_EQ(Code(sender), row.code);
    EXPECT_EQ(Code(consumer), row.code);
    // Given back while its manager still exists, since the next row's OpenRestore resets the
    // context.
    Restore().PutIncomingPiece(held);
  }
}

TEST_F(PiecesRestoreManagerTest, TheLastGetPiecesCarriesTheFinalStatisticsThen5118) {
  OpenRestore("<Options><Option Type=\"Pieces\" EntryCount=\"4\"/></Options>");
  // These two pieces are never taken, so they still occupy the incoming queue when the final
  // statistics are made.
  ASSERT_EQ(Send({File(1), File(2)}).status, 0u);
  Restore().CountChangedFile(100);
  Restore().AddPiece(nullptr, P::Begin(7, 9, VAM_PIECE_FLAG_GROUP_START).header());
  // Signalled with a piece still stored: the next reply delivers it with status 0, and only the
  // one after reports the end.
  Restore().SignalEndOfPieces();
  const Reply first = Get();
  ASSERT_EQ(first.status, 0u);
  EXPECT_EQ(first.Pieces().size(), 2u) << "statistics and the stored piece";

  platform::AdvanceTestClock(1000);
  const Reply last = Get();
  // The end status comes with a body here, so a caller that stops reading at 5118 would lose the
  // final statistics.
  EXPECT_EQ(last.status, 5118u);
  ASSERT_EQ(last.Length(), 48u + 516u);
  const std::vector<P> pieces = last.Pieces();
  ASSERT_EQ(pieces.size(), 1u);
  const _tagVAM_PIECE_INFO_STATS_HDR* stats = Statistics(pieces[0]);
  EXPECT_EQ(Value(stats->header.type), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
  EXPECT_EQ(Value(stats->processedFiles), 1u);
  // The store figures are the incoming queue's, not the outgoing store's.
  EXPECT_EQ(Value(stats->storeTotal), 4u);
  EXPECT_EQ(Value(stats->storeUsed), 2u);
  // Two of four entries are in use, 2 * 100 / 4 = 50. The outgoing store would have shown a total
  // of 50 instead of 4.
  EXPECT_EQ(Value(stats->storeUsedPercent), 50u);
  EXPECT_EQ(Value(stats->storeMemory), Incoming().GetAccountedSize(false));

  EXPECT_EQ(Get().status, 5118u) << "and again";
}

}  // namespace
