// The restore object against the scripted volume agent: open and close,
// the pieces that reach the agent, batching, and the agent's replies.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ods++/client/y_ent_ods_vam_restore_object.h"
#include "ods++/test/support/vam_job_suite.h"
#include "platform/win_path.h"
#include "sup++/test/support/runtime_fixture.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"

namespace {

using ODS::YEntOdsVamRestoreObject;

// "abc": MD5 then SHA-1.
const char kAbcHash[] = "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d";

class TestObject : public YEntOdsVamRestoreObject {
 public:
  using YEntOdsVamRestoreObject::InitializeQueues;
  using YEntOdsVamRestoreObject::m_getQueue;
  using YEntOdsVamRestoreObject::m_sendQueue;
  using YEntOdsVamRestoreObject::m_sendThread;
  using YEntOdsVamRestoreObject::SubmitToSendQueue;
  using YEntOdsVamRestoreObject::YEntOdsVamRestoreObject;

  // Only the send thread, on connection: a first piece that the agent
  // holds, then sizes queued behind it while it is held, then released.
  // The pieces queued count at the moment of the release.
  uint32_t SendBehindAHeldRequest(ScriptedVolumeAgent& agent, const TQ::YConnection& connection,
                                  const std::vector<uint32_t>& sizes) {
    m_connection = connection;
    m_objectHandle = 1;
    InitializeQueues();
    agent.HoldCommand(VAMCMD_SEND_PIECES, 1);
    m_sendThread.Start();
    Submit(FINALIZE_SIZE);
    agent.WaitFor(VAMCMD_SEND_PIECES, 1);
    for (uint32_t size : sizes) Submit(size);
    const uint32_t queued = m_sendQueue.GetUsedCount();
    agent.Release();
    m_sendQueue.SetComplete(true, true);
    m_sendThread.Stop();
    m_objectHandle = 0;
    return queued;
  }

 private:
  void Submit(uint32_t size) {
    PiecePtr piece = m_sendQueue.GetFreeEntry(true);
    piece->Resize(size, false);
    memset(piece->GetVoidPtr(), 0, size);
    (*piece)->magic = VAM_PIECE_MAGIC;
    (*piece)->type = VAM_PIECE_TYPE_DATA_DATA;
    (*piece)->size = size;
    SubmitToSendQueue(piece);
  }
};

std::vector<uint8_t> Piece(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  const uint32_t header[3] = {VAM_PIECE_MAGIC, type, size};
  memcpy(bytes.data(), header, sizeof header);
  return bytes;
}

class YEntOdsVamRestoreTransferTest : public VamJobSuite {
 protected:
  const DTB::YEntPath path_{TQ::YString("%Network%\\H1\\C:")};
};

TEST_F(YEntOdsVamRestoreTransferTest, CloseOfAnObjectNeverOpenedSendsNothing) {
  TestObject object;
  EXPECT_EQ(object.Close(0), 0u);
  EXPECT_TRUE(agent_->Commands().empty());
}

TEST_F(YEntOdsVamRestoreTransferTest, OpenRequestCarriesTaskNameCutPathAndOptions) {
  TestObject object;
  // 150 two-byte characters: 300 bytes, cut to the 127 that fit 255.
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";
  const std::string options(100, 'o');
  object.Open(job_.get(), path_, name.c_str(), options.c_str());
  object.Close(0);

  const SentCommand& open = agent_->Last(VAMCMD_RESTORE_OBJECT_OPEN);
  ASSERT_EQ(open.bytes.size(), 4510u);
  const auto* request = open.As<_tagSVC_VAM_RESTORE_OBJECT_OPEN>();
  EXPECT_EQ(request->request.taskHandle, ScriptedOds::kTaskHandle);
  EXPECT_EQ(std::string(request->request.name), name.substr(0, 254));
  EXPECT_EQ(memcmp(request->request.path, static_cast<const _tagDTBPATH_HDR*>(path_),
                   path_.GetByteSize()),
            0);
  EXPECT_EQ(std::string(request->request.xml), options);
}

// The data pieces already queued go first, then the finalize piece, and
// only then the close request, which carries the code and the handle.
TEST_F(YEntOdsVamRestoreTransferTest, CloseSendsTheFinalizePieceLastAndReadsTheRebootFlag) {
  for (uint32_t flags : {2u, 1u}) {
    SCOPED_TRACE(flags);
    agent_->Clear();
    agent_->Script(VAMCMD_RESTORE_OBJECT_CLOSE, {0, BytesOf(flags), -1});
    TestObject object;
    object.Open(job_.get(), path_, "object", "");
    const uint64_t dataSize = 3;
    object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
    const std::string abc("abc");
    object.WriteDataData(kAbcHash, TQ::YHeapPtr<unsigned char>(static_cast<const void*>(abc.data()),
                                                               3, "test data"));
    object.SignalDataEnd(true);
    EXPECT_EQ(object.Close(7), 0u);
    EXPECT_EQ(object.IsRebootRequired(), flags == 2);

    const auto pieces = agent_->ReceivedPieces();
    ASSERT_EQ(pieces.size(), 4u);
    const auto& finalize = pieces.back();
    ASSERT_EQ(finalize.size(), 76u);
    const auto* header = reinterpret_cast<const _tagVAM_PIECE_HDR*>(finalize.data());
    EXPECT_EQ(header->magic, VAM_PIECE_MAGIC);
    EXPECT_EQ(header->type, uint32_t{VAM_PIECE_TYPE_FINALIZE});
    EXPECT_EQ(header->streamType, 0xFFFFFFFFu);
    EXPECT_EQ(header->sequenceId, 0u);

    const auto commands = agent_->Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});
    const SentCommand& close = agent_->Last(VAMCMD_RESTORE_OBJECT_CLOSE);
    ASSERT_EQ(close.bytes.size(), 60u);
    EXPECT_EQ(close.Word(48), 7u);
    uint64_t handle = 0;
    memcpy(&handle, close.bytes.data() + 52, sizeof handle);
    EXPECT_EQ(handle, ScriptedVolumeAgent::kObjectHandle);
  }
}

TEST_F(YEntOdsVamRestoreTransferTest, AFailedOpenStartsNothing) {
  agent_->Script(VAMCMD_RESTORE_OBJECT_OPEN, {5120, {}, -1});
  TestObject object;
  EXPECT_EQ(Thrown([&] { object.Open(job_.get(), path_, "object", ""); }).GetCcode(), 5120u);
  EXPECT_EQ(object.Close(0), 0u);
  EXPECT_EQ(agent_->Commands(), std::vector<uint32_t>{VAMCMD_RESTORE_OBJECT_OPEN});
}

TEST_F(YEntOdsVamRestoreTransferTest, AnUnreadableNormalizedPathFallsBackToThePathGiven) {
  job_->FailNormalizing(true);
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  EXPECT_TRUE(object.GetPath() == path_);
  object.Close(0);
}

// An empty reply queues nothing; a reply of three pieces is walked piece
// by piece after Close, and its buffer goes back to the free list.
TEST_F(YEntOdsVamRestoreTransferTest, RepliesAreWalkedPieceByPiece) {
  std::vector<uint8_t> run;
  for (uint32_t type : {8u, 7u, 9u}) {
    const auto piece = Piece(type, type == 7 ? 516 : 100);
    run.insert(run.end(), piece.begin(), piece.end());
  }
  agent_->ScriptPieces({{}, run});
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  EXPECT_EQ(object.Close(0), 1u);
  for (uint32_t type : {8u, 7u, 9u}) {
    ASSERT_TRUE(object.GetNextPiece());
    EXPECT_EQ(uint32_t{object.GetPieceType()}, type);
  }
  EXPECT_FALSE(object.GetNextPiece());
  EXPECT_EQ(object.m_getQueue.GetFreeCount(), object.m_getQueue.GetTotalCount());
}

// The agent's failure of GET_PIECES ends the object on its side: Close
// reports it once the close request went out.
TEST_F(YEntOdsVamRestoreTransferTest, AGetPiecesFailureIsThrownByCloseAfterTheCloseRequest) {
  agent_->Script(VAMCMD_GET_PIECES, {5120, {}, -1});
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  EXPECT_EQ(Thrown([&] { object.Close(0); }).GetCcode(), 5120u);
  EXPECT_EQ(agent_->Commands().back(), uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});
}

// Close drains what was handed to the data processor, not the files still
// collecting in the current group.
TEST_F(YEntOdsVamRestoreTransferTest, CloseLeavesTheCurrentGroupUnsent) {
  const auto file = LibraryMachine::root() / "held";
  std::ofstream(file, std::ios::binary) << "abc";
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  const uint64_t dataSize = 3;
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
  object.WriteDataPath(kAbcHash, platform::ToWindowsPath(file.string()).c_str());
  object.Close(0);
  std::vector<uint32_t> types;
  for (const auto& piece : agent_->ReceivedPieces()) types.push_back(piece[4]);
  EXPECT_EQ(types, (std::vector<uint32_t>{VAM_PIECE_TYPE_DATA_BEGIN, VAM_PIECE_TYPE_FINALIZE}));
  std::filesystem::remove(file);
}

// Close cannot walk the agent's replies: more of them than the get queue
// has buffers must neither hold Close up nor be lost.
TEST_F(YEntOdsVamRestoreTransferTest, CloseKeepsMoreRepliesThanTheGetQueueHolds) {
  const auto piece = Piece(8, 100);
  agent_->ScriptPieces({piece, piece, piece});
  TestObject object(2);
  object.Open(job_.get(), path_, "object", "");
  agent_->WaitFor(VAMCMD_GET_PIECES, 3);
  EXPECT_EQ(object.Close(0), 3u);
  EXPECT_EQ(agent_->Commands().back(), uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(object.GetNextPiece());
    EXPECT_EQ(uint32_t{object.GetPieceType()}, 8u);
  }
  EXPECT_FALSE(object.GetNextPiece());
}

// Past the get queue's memory limit Close stops the getter and says so
// after the close request; the replies kept stay readable. The agent
// holds the request after the second reply, so that the getter is still
// asking when Close sees the limit passed.
TEST_F(YEntOdsVamRestoreTransferTest, RepliesPastTheGetQueueMemoryLimitAreThrownByClose) {
  const auto big = Piece(8, YEntOdsVamRestoreObject::QUEUE_MEMORY_LIMIT / 2 + 0x100000);
  agent_->ScriptPieces({big, big});
  agent_->HoldCommand(VAMCMD_GET_PIECES, 3);
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  std::atomic<uint32_t> closed{UINT32_MAX};
  std::thread closer([&] {
    try {
      object.Close(0);
      closed = 0;
    } catch (const TQ::YError& error) {
      closed = error.GetCcode();
    }
  });
  // Close stops the getter by aborting the get queue; a getter held at
  // the agent can then end once released.
  while (!object.m_getQueue.IsAborted() && closed == UINT32_MAX) std::this_thread::yield();
  agent_->Release();
  closer.join();
  EXPECT_EQ(closed, uint32_t{SVC_OUT_OF_MEMORY});
  EXPECT_EQ(agent_->Commands().back(), uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(object.GetNextPiece());
  EXPECT_FALSE(object.GetNextPiece());
}

// An agent that stops answering, at the finalize piece or at GET_PIECES:
// Close gives up once nothing moved for the receive time-out, and sends no
// close request. The object goes once the agent lets the request end; the
// getter's stop says what it waits for.
TEST_F(YEntOdsVamRestoreTransferTest, CloseGivesUpOnAnAgentThatAnswersNothing) {
  uint32_t& receiveTimeout = SvcGetGlobalDataEx()->inactivityTimeout;
  const uint32_t saved = receiveTimeout;
  receiveTimeout = 50;  // in place of a minute
  for (uint32_t held : {uint32_t{VAMCMD_SEND_PIECES}, uint32_t{VAMCMD_GET_PIECES}}) {
    SCOPED_TRACE(held);
    agent_->Clear();
    agent_->HoldCommand(held, 1);
    TraceCapture trace({CRITICAL});
    auto object = std::make_unique<TestObject>();
    object->Open(job_.get(), path_, "object", "");
    EXPECT_EQ(Thrown([&] { object->Close(0); }).GetCcode(), uint32_t{SVC_COMMAND_TIMEOUT});
    EXPECT_TRUE(
        trace.Contains("The agent answered nothing for 50 ms while the restore object closed"));
    for (uint32_t command : agent_->Commands())
      EXPECT_NE(command, uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});

    std::thread agentAnswers([&] {
      if (held == VAMCMD_GET_PIECES)
        EXPECT_TRUE(runtime_fixture::WaitUntil(
            [&] { return trace.Contains("the agent has not answered GET_PIECES for 50 ms"); }));
      agent_->Release();
    });
    object.reset();
    agentAnswers.join();
  }
  receiveTimeout = saved;
}

// A failed SEND_PIECES ends the send thread; Close throws its error and
// never sends the close request.
TEST_F(YEntOdsVamRestoreTransferTest, ASendFailureIsThrownByCloseInsteadOfClosing) {
  agent_->Script(VAMCMD_SEND_PIECES, {5120, {}, -1});
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  const uint64_t dataSize = 0;
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
  EXPECT_EQ(Thrown([&] { object.Close(0); }).GetCcode(), 5120u);
  for (uint32_t command : agent_->Commands())
    EXPECT_NE(command, uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});
}

// The same failure when the send thread has already taken the finalize
// piece as Close completes the queue: the agent never ends GET_PIECES, so
// Close must not wait for the getter.
TEST_F(YEntOdsVamRestoreTransferTest, ASendFailureAfterTheQueueIsCompleteIsThrownByClose) {
  agent_->Script(VAMCMD_SEND_PIECES, {});
  agent_->Script(VAMCMD_SEND_PIECES, {5120, {}, -1});
  agent_->HoldCommand(VAMCMD_SEND_PIECES, 2);
  TestObject object;
  object.Open(job_.get(), path_, "object", "");
  const uint64_t dataSize = 0;
  object.SignalDataBegin(VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, dataSize, 1, 0, nullptr);
  agent_->WaitFor(VAMCMD_SEND_PIECES, 1);

  std::promise<uint32_t> closed;
  std::thread closer([&] {
    try {
      object.Close(0);
      closed.set_value(0);
    } catch (const TQ::YError& error) {
      closed.set_value(error.GetCcode());
    }
  });
  // The finalize piece is held at the agent; release it once Close has
  // marked the queue complete, so the failure comes after that point.
  agent_->WaitFor(VAMCMD_SEND_PIECES, 2);
  for (int spins = 0; !object.m_sendQueue.IsComplete() && spins < 100000000; ++spins)
    std::this_thread::yield();
  agent_->Release();
  std::future<uint32_t> result = closed.get_future();
  EXPECT_EQ(result.get(), 5120u);
  closer.join();
  for (uint32_t command : agent_->Commands())
    EXPECT_NE(command, uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE});
}

// The pieces queue up behind a request the agent holds; once it answers,
// the running send thread takes them in batches.
TEST_F(YEntOdsVamRestoreTransferTest, PiecesTravelInBatchesOfAtMost25MiB) {
  const uint32_t mib = 0x100000;
  struct Case {
    std::vector<uint32_t> pieces;
    std::vector<size_t> requests;  // payload bytes of each SEND_PIECES after the held one
  } cases[] = {{{10 * mib, 10 * mib, 10 * mib}, {20 * mib, 10 * mib}},
               {{30 * mib}, {30 * mib}},
               {{mib, 24 * mib, mib}, {25 * mib, mib}},
               {{30 * mib, mib, mib}, {30 * mib, 2 * mib}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.size());
    agent_->Clear();
    TestObject object;
    EXPECT_EQ(object.SendBehindAHeldRequest(*agent_, Connection(), c.pieces), c.pieces.size());
    std::vector<size_t> requests;
    for (const SentCommand& sent : agent_->Sent())
      if (sent.id == VAMCMD_SEND_PIECES) requests.push_back(sent.bytes.size() - 56);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), size_t{YEntOdsVamRestoreObject::FINALIZE_SIZE});
    EXPECT_EQ(std::vector<size_t>(requests.begin() + 1, requests.end()), c.requests);
    // Every buffer is back on the free list at 1 MiB.
    EXPECT_EQ(object.m_sendQueue.GetFreeCount(), object.m_sendQueue.GetTotalCount());
    while (auto buffer = object.m_sendQueue.PopFreeEntry(true)) {
      if (buffer->Size() != 0) {
        EXPECT_EQ(buffer->Size(), mib);
      }
    }
  }
}

}  // namespace
