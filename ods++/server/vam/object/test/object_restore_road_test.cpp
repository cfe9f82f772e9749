// The restore road of an object: the open and its thread, the hand-over
// of the server's pieces, the end piece, and the two closes after a good,
// a waiting and a failed thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_roads.h"
#include "support/vam_suite.h"

namespace {

// Shows what the road hands over and what reaches the file stream.
class RestoringObject : public RoadObject {
 public:
  using RoadObject::RoadObject;

  void RestoreDataPiece(const Context& context, const Piece& piece) override {
    ++handedOver;
    RoadObject::RestoreDataPiece(context, piece);
  }
  void RestoreFileData(IFileRestore::Context& context, const _tagVAM_PIECE_HDR* piece) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      streamedTypes.push_back(piece->dataType);
    }
    if (onRestoreFileData) onRestoreFileData();
  }

  std::function<void()> onRestoreFileData;

  std::mutex mutex;
  std::atomic<size_t> handedOver{0};
  std::vector<uint32_t> streamedTypes;
};

// A data piece the stream takes whole: its fixed part and no data.
YObjectBase::Piece DataPiece(uint32_t dataType) {
  return MakePiece(VAM_PIECE_TYPE_DATA_DATA, dataType,
                   VAM_PIECE_DATA_DATA_SIZE - sizeof(_tagVAM_PIECE_HDR));
}

class RestoreRoadTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    root_ = MakeChild(nullptr, "ROOT");
    auto record = TestRecord(1815, "Vol");
    record->m_streamCount = 3;
    object_ = std::make_shared<RestoringObject>(root_, record);
  }
  void TearDown() override {
    object_.reset();
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  std::shared_ptr<RecordingContext> Context(YJobContextBase& job) {
    return std::make_shared<RecordingContext>(object_, &job);
  }
  static YPiecesRestoreManager* Pieces(YObjectContextBase& context) {
    return context.m_piecesManager.Cast<YPiecesRestoreManager>();
  }
  static YFileRestoreManager* Files(YObjectContextBase& context) {
    return context.m_fileManager.Cast<YFileRestoreManager>();
  }
  // As SEND_PIECES receives a piece: copied into a buffer of the queue.
  static void Receive(YObjectContextBase& context, const YObjectBase::Piece& piece) {
    Pieces(context)->GetIncomingQueue().AddPiece(piece->Cast<_tagVAM_PIECE_HDR>());
  }

  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<RestoringObject> object_;
  YJobContextBase restore_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
};

TEST_F(RestoreRoadTest, DataPiecesGoToTheFilesUntilTheEndPiece) {
  auto context = Context(restore_);
  bool finalized = false;
  object_->onFinalizeRestore = [&] { finalized = true; };
  bool seen = false;
  context->onDeinitialize = [&](YObjectContextBase& state) {
    EXPECT_EQ(object_->streamedTypes, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    YPiecesStore& incoming = Pieces(state)->GetIncomingQueue();
    EXPECT_EQ(incoming.GetUsedCount(), 1u) << "the piece after the end piece";
    // Of the 50 buffers the file stream's entry holds the last file piece
    // and the loop kept the end piece; the other pieces came back.
    EXPECT_EQ(incoming.GetFreeCount(), 50u - 1 - 1 - 1);
    EXPECT_TRUE(Pieces(state)->IsEndOfPieces());
    EXPECT_TRUE(state.m_fileManager->GetDispatchQueue().IsComplete()) << "the streams ended";
    EXPECT_FALSE(state.m_piecesManager->IsEndOfData()) << "no error ended the managers";
    ASSERT_EQ(Files(state)->GetPathRenames().size(), 1u);
    EXPECT_EQ(Files(state)->GetPathRenames().front().targetPath, "D:\\new");
    seen = true;
  };
  TraceCapture trace({VAM_OBJECT});
  object_->RestoreOpen(context, "Srv",
                       "<Options><Option Type=\"RenamePath\" Source=\"C:\\old\" "
                       "Target=\"D:\\new\"/></Options>");
  for (uint32_t dataType : {1u, 0u, 2u, 3u, 6u, 4u, 5u}) Receive(*context, DataPiece(dataType));
  Receive(*context, MakePiece(VAM_PIECE_TYPE_FINALIZE, 1));
  Receive(*context, MakePiece(VAM_PIECE_TYPE_DATA_DATA, 1));
  EXPECT_TRUE(context->m_isOpen);
  EXPECT_EQ(context->m_fileIndexPrefix, "Srv");
  EXPECT_EQ(context->m_headerManager.GetContext(), context.get());
  EXPECT_EQ(context->m_fileManager->GetStreamCount(), 3u) << "the record's stream count";
  uint32_t status = 0;
  object_->RestoreClose_Successful(context, status);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(finalized);
  EXPECT_EQ(object_->closeSuccessfulCalls, 2) << "entered again with the flag cleared";
  EXPECT_EQ(object_->closeFailCalls, 0);
  const std::string name(object_->GetLogDisplayName());
  for (const std::string& line :
       {std::string("Starting main object restore thread"),
        name + " Object restore thread starting ", "Finalizing restore for object " + name,
        "Successful restore close for object " + name})
    EXPECT_TRUE(trace.Contains(line)) << line;
}

TEST_F(RestoreRoadTest, TheStreamCountOptionComesWithTheObjectXml) {
  auto context = Context(restore_);
  object_->RestoreOpen(context, "Srv",
                       "<Options><Option Type=\"File\" StreamCount=\"6\"/></Options>");
  Pieces(*context)->SignalEndOfData();
  EXPECT_EQ(context->m_fileManager->GetStreamCount(), 6u);
  uint32_t status = 0;
  object_->RestoreClose_Successful(context, status);
  EXPECT_EQ(object_->closeFailCalls, 0) << "the end of the data ends the thread well";
}

// Restore options that do not parse would restore in place with no
// renames: the open fails before any manager or thread starts.
TEST_F(RestoreRoadTest, OptionsThatDoNotParseFailTheOpenBeforeAnythingIsWritten) {
  auto context = Context(restore_);
  const TQ::YError error = Thrown([&] {
    object_->RestoreOpen(context, "Srv",
                         "<Options><Option Type=\"RenamePath\" Source=\"C:\\old\" "
                         "Target=\"D:\\new\"></Options>");
  });
  EXPECT_EQ(error.GetOriginalCcode(), 36u);
  EXPECT_NE(std::string(error.GetInfo().GetString().c_str()).find("does not parse: "),
            std::string::npos);
  EXPECT_FALSE(context->m_isOpen);
  EXPECT_EQ(context->m_headerManager.GetContext(), nullptr) << "no manager was readied";
  uint32_t status = 0;
  object_->RestoreClose_Fail(context, status);
  EXPECT_EQ(object_->handedOver, 0u);
}

TEST_F(RestoreRoadTest, ClosesOfARestoreThatWasNotOpenedOnlyTrace) {
  auto context = Context(restore_);
  TraceCapture trace({VAM_OBJECT});
  uint32_t status = 0;
  object_->RestoreClose_Fail(context, status);
  object_->RestoreClose_Successful(context, status);
  const std::string name(object_->GetLogDisplayName());
  const std::vector<std::string> texts = trace.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Failed restore close for object " + name), std::string::npos);
  EXPECT_NE(texts[1].find("Successful restore close for object " + name), std::string::npos);
  EXPECT_EQ(context->deinitializeCalls, 0);
  EXPECT_FALSE(context->m_cancelled);
}

TEST_F(RestoreRoadTest, TheFailedCloseEndsAThreadWaitingForPieces) {
  auto context = Context(restore_);
  bool seen = false;
  context->onDeinitialize = [&](YObjectContextBase& state) {
    EXPECT_EQ(state.m_piecesManager->GetEndStatus(), 66u);
    EXPECT_EQ(DispatchError(*state.m_fileManager.Get()), 66u) << "the thread passed its error on";
    seen = true;
  };
  TraceCapture trace({VAM_OBJECT, CRITICAL});
  object_->RestoreOpen(context, "Srv", "");
  uint32_t status = 0;
  object_->RestoreClose_Fail(context, status);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(context->m_cancelled);
  EXPECT_FALSE(context->m_isOpen);
  EXPECT_FALSE(context->m_objectThread.IsThreadActive());
  EXPECT_TRUE(trace.Contains(" Object thread terminated with error "));
}

// The stream is writing the first piece when the close fails the restore;
// the piece waiting in the stream's entry and those still queued are never
// written.
TEST_F(RestoreRoadTest, AFailedCloseWritesNoPieceThatWasStillQueued) {
  auto context = Context(restore_);
  object_->onRestoreFileData = [&] {
    // Returns once the close has stopped the stream's queue.
    while (!Files(*context)->GetDispatchQueue().IsAborted()) std::this_thread::yield();
  };
  object_->RestoreOpen(context, "Srv", "");
  for (uint32_t dataType : {1u, 2u, 3u, 4u}) Receive(*context, DataPiece(dataType));
  while (object_->handedOver < 2) std::this_thread::yield();
  uint32_t status = 0;
  object_->RestoreClose_Fail(context, status);
  EXPECT_EQ(object_->streamedTypes, std::vector<uint32_t>{1});
  EXPECT_EQ(object_->handedOver, 2u) << "the queued pieces stayed in the queue";
}

TEST_F(RestoreRoadTest, TheSuccessfulCloseOfAFailedThreadFailsTheCloseAndRethrows) {
  struct Case {
    const char* name;
    bool cancelJob;
    uint32_t code;
    size_t handedOver;
  } cases[] = {
      // A piece shorter than its header is refused before it is read.
      {"short piece", false, 36, 1},
      // Cancellation is checked before every piece is handed on.
      {"job cancelled", true, 66, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object_->closeSuccessfulCalls = object_->closeFailCalls = 0;
    YJobContextBase job(nullptr, YJobContextBase::INIT_LEVEL_RESTORE);
    auto context = Context(job);
    if (c.cancelJob) job.Cancel();
    object_->handedOver = 0;
    context->onDeinitialize = [&](YObjectContextBase& state) {
      EXPECT_EQ(state.m_piecesManager->GetEndStatus(), c.code);
    };
    TraceCapture trace({CRITICAL});
    object_->RestoreOpen(context, "Srv", "");
    Receive(*context, DataPiece(3));
    // Once the thread has failed, its queue refuses further pieces with
    // the thread's error.
    try {
      // SEND_PIECES refuses such a piece; the road does not trust the queue.
      Pieces(*context)->GetIncomingQueue().PutUsedEntry(
          std::make_shared<TQ::YHeapPtr<_tagVAM_PIECE_HDR>>(40, "Test piece", 0), false);
      Receive(*context, MakePiece(VAM_PIECE_TYPE_FINALIZE, 0));
    } catch (const TQ::YError& refused) {
      EXPECT_EQ(refused.GetCcode(), c.code);
    }
    uint32_t status = 0;
    TQ::YError error = Thrown([&] { object_->RestoreClose_Successful(context, status); });
    EXPECT_EQ(error.GetCcode(), c.code);
    EXPECT_EQ(object_->handedOver, c.handedOver);
    EXPECT_EQ(object_->closeSuccessfulCalls, 1);
    EXPECT_EQ(object_->closeFailCalls, 1);
    EXPECT_EQ(context->deinitializeCalls, 1);
    EXPECT_TRUE(context->m_piecesManager.IsEmpty());
    EXPECT_TRUE(trace.Contains("Failed to close object for restore "));
  }
}

}  // namespace
