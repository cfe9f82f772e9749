// The data command dispatcher: command ids, the handlers' replies and
// failure lines, the object handle's resolution, and requests whose fields
// do not lie inside the packet.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup/core/status.h"
#include "sup/test/support/trace_capture.h"
#include "support/open_object_suite.h"

namespace {

class ServiceCommandTest : public OpenObjectSuite {
 protected:
  YObjectContext& Context(const std::shared_ptr<YJobContext>& job) {
    return *job->GetObjectContext(object_);
  }
  // The test object's open records the call only: its pieces manager is
  // initialised here, and with finalize its data has ended already.
  static YPiecesBackupManager& Initialized(YObjectContext& context, bool finalize) {
    auto* pieces = context.m_piecesManager.Cast<YPiecesBackupManager>();
    FreshFileIndex(context);
    pieces->Initialize(&context, TQ::YGuid());
    if (finalize) pieces->Finalize(1);
    return *pieces;
  }
  // A piece whose size word is size; at least a header's bytes.
  static std::vector<uint8_t> Piece(uint32_t type, uint32_t size) {
    _tagVAM_PIECE_HDR header{};
    std::vector<uint8_t> piece(size < sizeof header ? sizeof header : size, 0x5A);
    header.magic = VAM_PIECE_MAGIC;
    header.type = type;
    header.size = size;
    std::memcpy(piece.data(), &header, sizeof header);
    return piece;
  }
  static std::vector<uint8_t> Join(std::vector<uint8_t> data, const std::vector<uint8_t>& more) {
    data.insert(data.end(), more.begin(), more.end());
    return data;
  }
  // The line the handler wrote for its failure, after the class name.
  static bool HasFailureLine(const TraceCapture& trace, const std::string& text) {
    for (const auto& line : trace.Lines())
      if (line.text.rfind("YServiceCommandManager " + text, 0) == 0) return true;
    return false;
  }
};

TEST_F(ServiceCommandTest, UnknownIdsAnswerThreeWithThePacketUnchanged) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (uint32_t id : {21u, 0u, 3u, 50u, 0x10001u}) {
    SCOPED_TRACE(id);
    const Reply reply = Send(id, data);
    EXPECT_EQ(reply.status, 3u);
    EXPECT_EQ(std::vector<uint8_t>(reply.packet.begin() + 48, reply.packet.end()), data);
  }
}

TEST_F(ServiceCommandTest, CommitAnswersTheBareHeaderAndReachesTheBackupPiecesManager) {
  auto job = Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  Initialized(Context(job), false);
  _tagSVC_VAM_BACKUP_COMMIT commit{};
  commit.request.objectHandle = handle;
  commit.request.commitId = _tagGuid(TQ::YGuid(0x1001, 9, 9, 9));
  // The first commit after the open is the transition; the second counts.
  for (uint64_t sequence : {7u, 1234u}) {
    commit.request.sequenceId = sequence;
    const Reply reply = Send(VAMCMD_BACKUP_COMMIT, Data(commit));
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.Length(), 48u);
  }
  YVamDatabase::YCommitRecord record;
  ASSERT_TRUE(Context(job).m_fileIndex->Find(record));
  EXPECT_EQ(record.lastValidClientSequenceId, 1234u);
  EXPECT_EQ(record.lastValidServerSequenceId, 1u);
  EXPECT_TRUE(record.commitId == _tagGuid(TQ::YGuid(0x1001, 9, 9, 9)));
}

TEST_F(ServiceCommandTest, TheHandleResolvesOnlyToAnOpenObjectOfTheRightKind) {
  Job(YJobContextBase::INIT_LEVEL_RESTORE);
  const uint64_t restore = OpenForRestore();
  // A handle of the type that was never issued.
  const uint64_t never = (uint64_t{Y_VAMOBJECTRESERVATION} << 32) | 0x7FFFF0u;
  void* block = nullptr;
  const uint32_t lookup =
      SvcGetPointerEx(__FILE__, __LINE__, Y_VAMOBJECTRESERVATION, never, &block);
  ASSERT_NE(lookup, 0u);
  TraceCapture trace;
  EXPECT_EQ(Send(VAMCMD_GET_PIECES, HandleData(never)).status, lookup);
  EXPECT_NE(Send(VAMCMD_GET_PIECES, HandleData(0)).status, 0u);
  const Reply commit = Send(VAMCMD_BACKUP_COMMIT, CommitData(restore));
  EXPECT_EQ(commit.status, 36u) << "a restore has no backup pieces manager";
  bool critical = false;
  for (const auto& line : trace.Lines())
    critical = critical || (line.prefix.find("CRITICAL") != std::string::npos &&
                            line.text.find("Commit command failed") != std::string::npos);
  EXPECT_TRUE(critical);
  EXPECT_EQ(Send(VAMCMD_BACKUP_ADD_FILE_HASH, HandleData(restore)).status, 36u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_ADD_FILE_METADATA, HandleData(restore)).status, 36u);
}

TEST_F(ServiceCommandTest, EachFailingHandlerWritesItsTextBeforeTheSummary) {
  const uint64_t never = (uint64_t{Y_VAMOBJECTRESERVATION} << 32) | 0x7FFFF0u;
  const struct {
    uint32_t id;
    std::vector<uint8_t> data;
    const char* text;
  } rows[] = {
      {VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv"), "Open object for backup request failed "},
      {VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(never, 0), "Close object request failed "},
      {VAMCMD_BACKUP_COMMIT, CommitData(never), "Commit command failed"},
      {VAMCMD_BACKUP_ADD_FILE_HASH, HandleData(never), "Add file hash request failed "},
      {VAMCMD_BACKUP_ADD_FILE_METADATA, HandleData(never), "Add file metadata request failed "},
      {VAMCMD_BACKUP_SET_OBJECT_XML, {}, "Setting object document for object request failed "},
      {VAMCMD_GET_PIECES, HandleData(never), "Get pieces command failed "},
      {VAMCMD_SEND_PIECES, HandleData(never), "Send pieces command failed "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    TraceCapture trace;
    const Reply reply = Send(row.id, row.data);
    ASSERT_NE(reply.status, 0u);
    std::string summary;
    for (const auto& line : trace.Lines())
      if (line.text.rfind("YServiceCommandManager ", 0) == 0) summary = line.text;
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.rfind(std::string("YServiceCommandManager ") + row.text, 0), 0u) << summary;
    // The summary follows the text directly.
    const char next = summary[std::strlen("YServiceCommandManager ") + std::strlen(row.text)];
    EXPECT_NE(next, ' ') << summary;
  }
  for (uint32_t id :
       {uint32_t{VAMCMD_RESTORE_OBJECT_OPEN}, uint32_t{VAMCMD_RESTORE_OBJECT_CLOSE}}) {
    TraceCapture trace;
    EXPECT_NE(Send(id, id == VAMCMD_RESTORE_OBJECT_OPEN ? RestoreOpenData("srv")
                                                        : RestoreCloseData(never, 0))
                  .status,
              0u);
    EXPECT_FALSE(HasFailureLine(trace, "")) << id << ": no line of the dispatcher";
  }
}

TEST_F(ServiceCommandTest, GetPiecesAnswersThePiecesUntilTheDataEnds) {
  auto job = Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  YPiecesBackupManager& pieces = Initialized(Context(job), false);
  // No files: the first statistics piece, the final one, then the end of
  // the data.
  std::vector<Reply> replies;
  replies.push_back(Send(VAMCMD_GET_PIECES, HandleData(handle)));
  pieces.Finalize(1);
  do {
    replies.push_back(Send(VAMCMD_GET_PIECES, HandleData(handle)));
  } while (replies.back().status == 0 && replies.size() < 4);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies.back().status, 5118u);
  uint32_t statistics = 0;
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    const Reply& reply = replies[i];
    EXPECT_EQ(reply.status, 0u);
    for (uint32_t at = 48; at + 76 <= reply.Length(); at += reply.At<uint32_t>(at + 8)) {
      EXPECT_EQ(reply.At<uint32_t>(at + 4), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
      EXPECT_EQ(reply.At<uint32_t>(at + 8), 516u);
      ++statistics;
    }
  }
  EXPECT_EQ(statistics, 2u);

  // The data of another object ended with an error.
  auto other = std::make_shared<RoadObject>(root_, "Other");
  root_->AddObject(other);
  auto context = std::make_shared<YObjectContext>(other, job.get());
  job->StoreObjectContext(context);
  const Reply opened = Send(VAMCMD_BACKUP_OBJECT_OPEN, BackupOpenData("srv", "", "Other"));
  ASSERT_EQ(opened.status, 0u);
  Initialized(*context, false);
  TQ::YError failed(VAM_EXC, 1117, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test", nullptr);
  context->m_piecesManager->EndOfData(failed);
  EXPECT_EQ(Send(VAMCMD_GET_PIECES, HandleData(opened.At<uint64_t>(48))).status, 1117u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(opened.At<uint64_t>(48), 0)).status,
            0u);
}

TEST_F(ServiceCommandTest, SendPiecesQueuesWholePiecesOrNoneOfTheRequest) {
  auto job = Job(YJobContextBase::INIT_LEVEL_RESTORE);
  const uint64_t handle = OpenForRestore();
  auto* pieces = Context(job).m_piecesManager.Cast<YPiecesRestoreManager>();
  pieces->Initialize(&Context(job));
  const std::vector<uint8_t> data = Piece(VAM_PIECE_TYPE_DATA_DATA, 100);
  const std::vector<uint8_t> finalize = Piece(VAM_PIECE_TYPE_FINALIZE, 76);
  const Reply reply = Send(VAMCMD_SEND_PIECES, Join(Join(HandleData(handle), data), finalize));
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.Length(), 48u);

  // Size words that leave the packet, are shorter than a header, or a
  // tail too short to hold one: the whole list is refused.
  std::vector<uint8_t> past = Piece(VAM_PIECE_TYPE_DATA_DATA, 200);
  past.resize(150);
  const std::vector<uint8_t> bad[] = {
      Join(Join(HandleData(handle), finalize), past),
      Join(Join(HandleData(handle), finalize), Piece(VAM_PIECE_TYPE_DATA_DATA, 0)),
      Join(Join(HandleData(handle), finalize), std::vector<uint8_t>(40, 0)),
      Join(Join(HandleData(handle), finalize), std::vector<uint8_t>(8, 0)),
  };
  for (const auto& request : bad) {
    TraceCapture trace({CRITICAL});
    EXPECT_EQ(Send(VAMCMD_SEND_PIECES, request).status, 36u);
    EXPECT_TRUE(HasFailureLine(trace, "Send pieces command failed "));
  }

  pieces->SignalEndOfData();
  auto first = pieces->GetIncomingPiece();
  auto second = pieces->GetIncomingPiece();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Size(), 100u);
  EXPECT_EQ(std::memcmp(first->GetBlock(), data.data(), data.size()), 0);
  EXPECT_EQ(second->Size(), 76u);
  EXPECT_FALSE(pieces->GetIncomingPiece()) << "nothing of the refused requests";
}

TEST_F(ServiceCommandTest, TheLastGetPiecesOfARestoreAnswers5118WithItsStatisticsPiece) {
  auto job = Job(YJobContextBase::INIT_LEVEL_RESTORE);
  const uint64_t handle = OpenForRestore();
  auto* pieces = Context(job).m_piecesManager.Cast<YPiecesRestoreManager>();
  pieces->Initialize(&Context(job));
  pieces->SignalEndOfPieces();
  const Reply reply = Send(VAMCMD_GET_PIECES, HandleData(handle));
  EXPECT_EQ(reply.status, 5118u);
  ASSERT_EQ(reply.Length(), 48u + 516u) << "the failing command keeps its reply";
  EXPECT_EQ(reply.At<uint32_t>(48 + 4), uint32_t{VAM_PIECE_TYPE_INFO_STATS});
}

TEST_F(ServiceCommandTest, TheObjectDocumentCommandsSetTheContextsDocument) {
  auto job = Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  std::vector<uint8_t> add = HandleData(handle);
  PutText(add, "<Object Added=\"1\"/>");
  const Reply added = Send(VAMCMD_BACKUP_ADD_OBJECT_XML, add);
  EXPECT_EQ(added.status, 0u);
  EXPECT_EQ(added.Length(), 48u + add.size()) << "left as it came";
  ASSERT_NE(Context(job).m_objectXml.RootElement(), nullptr);
  EXPECT_STREQ(Context(job).m_objectXml.RootElement()->Attribute("Added"), "1");

  _tagSVC_VAM_BACKUP_SET_OBJECT_XML set{};
  set.request.taskHandle = task_->handle();
  const DTB::YEntPath path = Path();
  VamWritePath(set.request.path, path, path.GetByteSize());
  std::vector<uint8_t> data = Data(set, VAM_BACKUP_SET_OBJECT_XML_LENGTH - 1);
  PutText(data, "<Object Set=\"2\"/>");
  EXPECT_EQ(Send(VAMCMD_BACKUP_SET_OBJECT_XML, data).status, 0u);
  EXPECT_STREQ(Context(job).m_objectXml.RootElement()->Attribute("Set"), "2");
}

TEST_F(ServiceCommandTest, TheFileRecordCommandsReachTheBackupPiecesManager) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  // An empty list is taken and left as it came; bytes that are no record
  // list are refused by the manager.
  const std::vector<uint8_t> empty = Join(HandleData(handle), {0});
  const std::vector<uint8_t> garbage = Join(HandleData(handle), {1, 2, 3});
  for (uint32_t id :
       {uint32_t{VAMCMD_BACKUP_ADD_FILE_HASH}, uint32_t{VAMCMD_BACKUP_ADD_FILE_METADATA}}) {
    SCOPED_TRACE(id);
    const Reply reply = Send(id, empty);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(std::vector<uint8_t>(reply.packet.begin() + 48, reply.packet.end()), empty);
    EXPECT_EQ(Send(id, garbage).status, 36u);
  }
}

TEST_F(ServiceCommandTest, CommandsOnOtherConnectionsRunWhileTheObjectCloses) {
  auto job = Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  Initialized(Context(job), true);
  // Pulls on the opener's connection until the handle has gone (the data
  // has ended: the pulls do not wait); the close waits for the pull that
  // holds it.
  std::atomic<uint64_t> pulls{0};
  uint32_t last = 0;
  std::thread puller([&] {
    while ((last = Send(VAMCMD_GET_PIECES, HandleData(handle)).status) == 0 ||
           last == VAM_STATUS_NO_MORE_PIECES)
      ++pulls;
  });
  while (pulls.load() == 0) std::this_thread::yield();
  EXPECT_EQ(Send(VAMCMD_BACKUP_COMMIT, CommitData(handle), Second()).status, 0u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100), Second()).status, 0u);
  puller.join();
  // A pull during the release finds the handle not ready, a later one
  // finds it gone.
  EXPECT_TRUE(last == SVC_HANDLE_NOT_READY || last == SVC_BAD_HANDLE) << last;
  EXPECT_EQ(HandleCount(), 0u);
}

// A backup pieces manager whose first GET_PIECES stops inside it until the
// test lets it go; the later ones run as the base's. It tells when it has
// been cancelled.
class HeldPieces : public YPiecesBackupManager {
 public:
  HeldPieces(std::promise<void>& entered, std::shared_future<void> released,
             std::promise<void>& cancelled)
      : m_entered(entered), m_released(std::move(released)), m_cancelled(cancelled) {}
  void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply) override {
    if (!m_held.exchange(true)) {
      m_entered.set_value();
      m_released.wait();
    }
    YPiecesBackupManager::GetPieces(reply);
  }
  void Cancel() override {
    YPiecesBackupManager::Cancel();
    if (!m_told.exchange(true)) m_cancelled.set_value();
  }

 private:
  std::promise<void>& m_entered;
  std::shared_future<void> m_released;
  std::promise<void>& m_cancelled;
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_told{false};
};

// The job's end of the object while the server pulls: the context's
// managers stay until the pull has left them, and the pull ends cancelled.
TEST_F(ServiceCommandTest, TheJobsEndOfTheObjectWaitsForAPullInsideItsManagers) {
  auto job = Job(YJobContextBase::INIT_LEVEL_BACKUP);
  std::promise<void> entered, release, cancelled;
  Context(job).m_piecesManager.Reset(
      new HeldPieces(entered, release.get_future().share(), cancelled));
  const uint64_t handle = OpenForBackup();
  uint32_t pulled = 0;
  std::thread puller([&] { pulled = Send(VAMCMD_GET_PIECES, HandleData(handle)).status; });
  entered.get_future().wait();
  std::thread ender([&] { job->RemoveObjectContext(object_); });
  // Pulls on the other connection are refused once the end has begun; the
  // held pull is let go only once the end has cancelled the store (the
  // refusals begin before the cancel).
  TraceCapture quiet;
  while (Send(VAMCMD_GET_PIECES, HandleData(handle), Second()).status != SVC_BAD_ARGUMENT) {
  }
  cancelled.get_future().wait();
  release.set_value();
  ender.join();
  puller.join();
  EXPECT_EQ(pulled, 66u) << "the store was cancelled under the pull";
  EXPECT_THROW(job->GetObjectContext(object_), TQ::YError) << "the job let the context go";
}

// Requests whose fields are not inside the packet: nothing past the
// command length is read, and the object is never opened.
TEST_F(ServiceCommandTest, FieldsOutsideThePacketAreRefused) {
  Job(YJobContextBase::INIT_LEVEL_BACKUP);
  const uint64_t handle = OpenForBackup();
  object_->ClearCalls();
  auto cut = [](std::vector<uint8_t> data, size_t length) {
    data.resize(length - 48);
    return data;
  };
  // A name field of 256 bytes without NUL; an options text without NUL
  // (what follows the packet would end it); a path longer than its field.
  auto unnamed = [&](std::vector<uint8_t> data) {
    std::memset(data.data() + 8, 'n', VAM_NAME_FIELD);
    return data;
  };
  auto unterminated = [](std::vector<uint8_t> data) {
    data.back() = 'x';
    return data;
  };
  auto longPath = [](std::vector<uint8_t> data, size_t offset) {
    const uint32_t dataLength = VAM_PATH_FIELD - 8 + 1;
    std::memcpy(data.data() + offset - 48, &dataLength, sizeof dataLength);
    return data;
  };
  std::vector<uint8_t> addXml = HandleData(handle);
  PutText(addXml, "<X/>");
  _tagSVC_VAM_BACKUP_SET_OBJECT_XML set{};
  set.request.taskHandle = task_->handle();
  const DTB::YEntPath path = Path();
  VamWritePath(set.request.path, path, path.GetByteSize());
  std::vector<uint8_t> setXml = Data(set, VAM_BACKUP_SET_OBJECT_XML_LENGTH - 1);
  PutText(setXml, "<X/>");
  const struct {
    const char* what;
    uint32_t id;
    std::vector<uint8_t> data;
  } rows[] = {
      {"open short", VAMCMD_BACKUP_OBJECT_OPEN, cut(BackupOpenData("srv", ""), 4425)},
      {"open name", VAMCMD_BACKUP_OBJECT_OPEN, unnamed(BackupOpenData("srv2"))},
      {"open options", VAMCMD_BACKUP_OBJECT_OPEN, unterminated(BackupOpenData("srv2", "<O/>"))},
      {"open path", VAMCMD_BACKUP_OBJECT_OPEN, longPath(BackupOpenData("srv2"), 328)},
      {"close short", VAMCMD_BACKUP_OBJECT_CLOSE, cut(BackupCloseData(handle, 0x100), 83)},
      {"commit short", VAMCMD_BACKUP_COMMIT,
       cut(Join(HandleData(handle), std::vector<uint8_t>(24)), 79)},
      {"hash short", VAMCMD_BACKUP_ADD_FILE_HASH, cut(HandleData(handle), 55)},
      {"metadata short", VAMCMD_BACKUP_ADD_FILE_METADATA, cut(HandleData(handle), 55)},
      {"add XML short", VAMCMD_BACKUP_ADD_OBJECT_XML, HandleData(handle)},
      {"add XML text", VAMCMD_BACKUP_ADD_OBJECT_XML, unterminated(addXml)},
      {"set XML short", VAMCMD_BACKUP_SET_OBJECT_XML, cut(setXml, 4153)},
      {"set XML text", VAMCMD_BACKUP_SET_OBJECT_XML, unterminated(setXml)},
      {"set XML path", VAMCMD_BACKUP_SET_OBJECT_XML, longPath(setXml, 56)},
      {"restore open short", VAMCMD_RESTORE_OBJECT_OPEN, cut(RestoreOpenData("srv", ""), 4409)},
      {"restore open name", VAMCMD_RESTORE_OBJECT_OPEN, unnamed(RestoreOpenData("srv2"))},
      {"restore open options", VAMCMD_RESTORE_OBJECT_OPEN, unterminated(RestoreOpenData("srv2"))},
      {"restore open path", VAMCMD_RESTORE_OBJECT_OPEN, longPath(RestoreOpenData("srv2"), 312)},
      {"restore close short", VAMCMD_RESTORE_OBJECT_CLOSE, cut(RestoreCloseData(handle, 0), 59)},
      {"get pieces short", VAMCMD_GET_PIECES, cut(HandleData(handle), 55)},
      {"send pieces short", VAMCMD_SEND_PIECES, cut(HandleData(handle), 55)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TraceCapture trace;
    EXPECT_EQ(Send(row.id, row.data).status, 36u);
    bool critical = false;
    for (const auto& line : trace.Lines())
      critical = critical || line.prefix.find("CRITICAL") != std::string::npos;
    EXPECT_TRUE(critical);
  }
  EXPECT_TRUE(object_->Calls().empty()) << "nothing opened or closed";
  EXPECT_EQ(HandleCount(), 1u);
  EXPECT_EQ(Send(VAMCMD_BACKUP_OBJECT_CLOSE, BackupCloseData(handle, 0x100)).status, 0u);
}

}  // namespace
