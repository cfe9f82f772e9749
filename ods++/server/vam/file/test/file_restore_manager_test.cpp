// The file restore manager: one stream whatever the count, the one-deep
// hand-over of pieces with the last piece handed back on the next queue,
// the end of the data after the last piece, and a cancel that wakes a
// waiting restore thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/test/support/thrown.h"
#include "support/object_roads.h"
#include "support/vam_suite.h"

namespace {

// Records what the stream sees; a data piece may be held until released.
class StreamObject : public RoadObject {
 public:
  using RoadObject::RoadObject;

  void ProcessRestorePiece(IFileRestore::Context& context) override {
    {
      // The inner block frees the mutex before the base call. RestoreFileData takes the same
      // non-recursive mutex, and the test thread needs it in WaitHeld and Release.
      std::lock_guard<std::mutex> lock(mutex);
      streamNumbers.push_back(context->GetStreamNumber());
      threadNames.push_back(std::string(TQ::YThread::GetCurrentThreadName()));
    }
    RoadObject::ProcessRestorePiece(context);
  }
  void RestoreFileData(IFileRestore::Context& context, const _tagVAM_PIECE_HDR* piece) override {
    std::unique_lock<std::mutex> lock(mutex);
    sequences.push_back(piece->sequenceId);
    // With hold unset the wait's condition is already true and the piece passes at once. With it
    // set, the stream stays here until Release or for 20 seconds, and the wait gives up the mutex
    // meanwhile.
    held = hold;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [this] { return !held; });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    // Clearing held frees the current piece; clearing hold lets later ones pass.
    hold = held = false;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool held = false;
  std::vector<uint32_t> streamNumbers;
  std::vector<std::string> threadNames;
  std::vector<uint64_t> sequences;
};

class FileRestoreManagerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    root_ = MakeChild(nullptr, "ROOT");
    object_ = std::make_shared<StreamObject>(root_, TestRecord(1815, "Vol"));
    context_ = std::make_shared<YObjectContext>(object_, &job_);
  }
  void TearDown() override {
    // Frees a piece still held after a test that ended early, before the context and the object
    // the stream works with are dropped.
    object_->Release();
    context_.reset();
    object_.reset();
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  // Cast raises for a manager of another kind, so this relies on job_ being a restore job.
  YFileRestoreManager& Files() { return *context_->m_fileManager.Cast<YFileRestoreManager>(); }
  YPiecesRestoreManager& Pieces() {
    return *context_->m_piecesManager.Cast<YPiecesRestoreManager>();
  }
  // A data piece of a data type that the stream writes nowhere.
  static YFileRestoreEntry::Piece DataPiece(uint64_t sequence) {
    // The header counts towards the full piece size, so it is taken off the data size asked for.
    YObjectBase::Piece piece = MakePiece(VAM_PIECE_TYPE_DATA_DATA, VAM_DATA_TYPE_APPLE,
                                         VAM_PIECE_DATA_DATA_SIZE - sizeof(_tagVAM_PIECE_HDR));
    static_cast<_tagVAM_PIECE_HDR*>(piece->GetVoidPtr())->sequenceId = sequence;
    return piece;
  }
  // The piece as the restore thread has it: received into a buffer of the
  // incoming queue and taken.
  YFileRestoreEntry::Piece Received(uint64_t sequence) {
    // The temporary piece lives until the end of this statement; the returned one comes from the
    // incoming queue, so it lowers the free count until it is handed back.
    Pieces().GetIncomingQueue().AddPiece(DataPiece(sequence)->Cast<_tagVAM_PIECE_HDR>());
    return Pieces().GetIncomingPiece();
  }
  uint32_t FreeBuffers() { return Pieces().GetIncomingQueue().GetFreeCount(); }

  ManagerScope scope_;
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<StreamObject> object_;
  std::shared_ptr<YObjectContext> context_;
};

TEST_F(FileRestoreManagerTest, AnyStreamCountStartsOneStreamNumberedZero) {
  Files().Initialize(context_.get(), 3, false);
  EXPECT_EQ(Files().GetStreamCount(), 3u) << "kept, not used";
  EXPECT_EQ(Files().GetDispatchQueue().GetTotalCount(), 1u) << "one entry";
  Files().Deinitialize();
  // One entry in the list means the stream body ran once, although no piece was queued. The lists
  // are read without the mutex because Deinitialize has waited for the stream.
  EXPECT_EQ(object_->streamNumbers, std::vector<uint32_t>{0});
  EXPECT_EQ(object_->threadNames, std::vector<std::string>{"File restore stream"});
}

TEST_F(FileRestoreManagerTest, EachPieceHandsTheStreamsLastOneBackAndTheEndWaitsForTheLast) {
  Pieces().Initialize(context_.get());
  Files().Initialize(context_.get(), 1, false);
  const uint32_t buffers = FreeBuffers();
  Files().QueueRestorePiece(Received(1));
  EXPECT_EQ(FreeBuffers(), buffers - 1) << "nothing to hand back yet";
  // With N free buffers at the start, taking piece 2 leaves N - 2, and queueing it returns piece
  // 1, which makes N - 1 again.
  Files().QueueRestorePiece(Received(2));
  EXPECT_EQ(FreeBuffers(), buffers - 1) << "the first piece went back";
  Files().QueueRestorePiece(Received(3));
  // Piece 3 may still be unprocessed here, so the end of the data must not overtake it.
  Files().Deinitialize();
  EXPECT_EQ(object_->sequences, (std::vector<uint64_t>{1, 2, 3})) << "in order, the last too";
  EXPECT_EQ(FreeBuffers(), buffers - 1) << "the last piece stays with the entry";
}

TEST_F(FileRestoreManagerTest, CancelWakesTheRestoreThreadWaitingForTheEntry) {
  Files().Initialize(context_.get(), 1, false);
  // Set before the first piece is queued; the stream reads it when a piece arrives.
  object_->hold = true;
  Files().QueueRestorePiece(DataPiece(1));
  ASSERT_TRUE(object_->WaitHeld()) << "the stream holds the only entry";
  // The second piece has to be queued from another thread, because the call blocks while the
  // stream holds the entry. A result of 0 would mean that it returned without an error.
  std::future<uint32_t> waiting = std::async(std::launch::async, [this] {
    try {
      Files().QueueRestorePiece(DataPiece(2));
    } catch (const TQ::YError& error) {
      return error.GetCcode();
    }
    return 0u;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Cancel has to meet a thread that is already waiting; called earlier, it would test the error
  // at the next take instead. The deadline keeps a missing waiter from looping forever.
  while (Files().GetDispatchQueue().GetFreeWaitCount() == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(Files().GetDispatchQueue().GetFreeWaitCount(), 1u);
  // The stream still holds its piece, so the waiter can be woken by the cancel alone and not by a
  // freed entry.
  Files().Cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 66u);
  object_->Release();
}

TEST_F(FileRestoreManagerTest, ABackupPiecesManagerRefusesThePieceAndKeepsTheEntry) {
  YJobContext backup(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = std::make_shared<YObjectContext>(object_, &backup);
  YFileRestoreManager files;
  files.Initialize(context.get(), 1, false);
  // There is a single entry. Had the first refusal lost it, the second call would wait for an
  // entry instead of raising 36.
  for (int i = 0; i < 2; ++i) {
    const TQ::YError error = Thrown([&] { files.QueueRestorePiece(DataPiece(1)); });
    EXPECT_EQ(error.GetCcode(), 36u);
  }
  EXPECT_EQ(files.GetDispatchQueue().GetFreeCount(), 1u);
  files.Deinitialize();
  EXPECT_TRUE(object_->sequences.empty());
}

}  // namespace
