// A pieces manager of an object context on the test clock, driven through
// GET_PIECES and SEND_PIECES packets on an in-process connection; Open
// makes a backup one.
// The pauses of the threads a test registers move the test clock instead
// of sleeping, are recorded, and can be held until the test lets them go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "ods++/server/vam/test/support/object_roads.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"

// The pause seam of the registered threads.
class PauseRecord {
 public:
  static PauseRecord& Get() {
    static PauseRecord record;
    return record;
  }
  void Register() {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.clear();
    pauses_.clear();
    hold_ = nullptr;
    held_ = false;
  }
  // Pauses for which hold is true wait, once they are recorded and the
  // clock has moved, until Release.
  void HoldWhen(std::function<bool(uint32_t)> hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = std::move(hold);
  }
  // Waits (bounded) until a pause is held.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = nullptr;
    held_ = false;
    changed_.notify_all();
  }
  std::vector<uint32_t> Pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

  static void Pause(uint32_t ms) { Get().Paused(ms); }

 private:
  void Paused(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threads_.count(std::this_thread::get_id())) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    pauses_.push_back(ms);
    platform::AdvanceTestClock(ms);
    if (hold_ && hold_(ms)) {
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> threads_;
  std::vector<uint32_t> pauses_;
  std::function<bool(uint32_t)> hold_;
  bool held_ = false;
};

// A piece as the header managers build it.
struct TestPiece {
  std::vector<uint8_t> bytes;

  _tagVAM_PIECE_HDR* header() { return reinterpret_cast<_tagVAM_PIECE_HDR*>(bytes.data()); }
  const _tagVAM_PIECE_HDR* header() const {
    return reinterpret_cast<const _tagVAM_PIECE_HDR*>(bytes.data());
  }

  static TestPiece Make(uint32_t type, uint64_t sequence, uint32_t group, uint32_t size,
                        uint32_t flags = 0) {
    TestPiece piece;
    piece.bytes.assign(size, 0);
    _tagVAM_PIECE_HDR* header = piece.header();
    header->magic = VAM_PIECE_MAGIC;
    header->type = type;
    header->size = size;
    header->groupId = group;
    header->flags = flags;
    header->subGroupId = 1;
    header->association = VAM_PIECE_NO_ASSOCIATION;
    header->sequenceId = sequence;
    header->dataType = VAM_DATA_TYPE_WINDOWS_WIN32_STREAM;
    header->streamType = 1;
    return piece;
  }
  static TestPiece Begin(uint64_t sequence, uint32_t group, uint32_t flags = 0) {
    return Make(VAM_PIECE_TYPE_DATA_BEGIN, sequence, group, VAM_PIECE_DATA_BEGIN_SIZE, flags);
  }
  static TestPiece End(uint64_t sequence, uint32_t group) {
    return Make(VAM_PIECE_TYPE_DATA_END, sequence, group, VAM_PIECE_DATA_END_SIZE);
  }
  // The content-hash piece of the data piece sequence + 1.
  static TestPiece Hash(uint64_t sequence, uint32_t group, uint32_t cData) {
    TestPiece piece = Make(VAM_PIECE_TYPE_DATA_HASH, sequence, group, VAM_PIECE_DATA_HASH_SIZE);
    piece.header()->association = sequence + 1;
    piece.SetData(cData, sequence + 1);
    return piece;
  }
  static TestPiece Data(uint64_t sequence, uint32_t group, uint32_t cData) {
    TestPiece piece =
        Make(VAM_PIECE_TYPE_DATA_DATA, sequence, group, VAM_PIECE_DATA_DATA_SIZE + cData,
             cData <= VAM_PIECE_UNHASHED_LIMIT ? uint32_t{VAM_PIECE_FLAG_UNHASHED} : 0);
    piece.SetData(cData, sequence);
    return piece;
  }
  // The server's answer to the content-hash piece of the data piece.
  static TestPiece Answer(uint64_t dataSequence, bool skip, uint64_t skipped = 0) {
    TestPiece piece = Hash(dataSequence - 1, 7, 0);
    piece.header()->skip = skip ? 1 : 0;
    piece.header()->skippedLength = skipped;
    return piece;
  }

  void SetData(uint32_t cData, uint64_t dataSequence) {
    auto* hash = reinterpret_cast<_tagVAM_PIECE_DATA_HASH_HDR*>(bytes.data());
    hash->cData = cData;
    std::snprintf(hash->dataHash, sizeof hash->dataHash, "hash-%llu",
                  static_cast<unsigned long long>(dataSequence));
  }
};

class PiecesSuite : public VamSuite {
 protected:
  struct Reply {
    uint32_t status = 0;
    std::vector<uint8_t> packet;
    uint32_t Length() const { return static_cast<uint32_t>(packet.size()); }
    // The pieces after the header, whole.
    std::vector<TestPiece> Pieces() const {
      std::vector<TestPiece> pieces;
      for (size_t at = 48; at + sizeof(_tagVAM_PIECE_HDR) <= packet.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &packet[at + 8], sizeof size);
        if (size == 0 || at + size > packet.size()) break;
        pieces.push_back(
            TestPiece{std::vector<uint8_t>(packet.begin() + at, packet.begin() + at + size)});
        at += size;
      }
      return pieces;
    }
  };

  void SetUp() override {
    VamSuite::SetUp();
    PauseRecord::Get().Reset();
    PauseRecord::Get().Register();
    platform::StartTestClock();
    previous_ = platform::SetPause(&PauseRecord::Pause);
    root_ = MakeChild(nullptr, "ROOT");
    object_ = std::make_shared<RoadObject>(root_, TestRecord(1815, "Vol"));
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&connection_), 0u);
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&sendConnection_), 0u);
  }
  void TearDown() override {
    Forget();
    object_.reset();
    root_->Deinitialize();
    root_.reset();
    if (connection_) EXPECT_EQ(SvcReleaseConnection(connection_), 0u);
    if (sendConnection_) EXPECT_EQ(SvcReleaseConnection(sendConnection_), 0u);
    platform::SetPause(previous_);
    platform::StopTestClock();
    PauseRecord::Get().Reset();
    VamSuite::TearDown();
  }

  // A fresh context whose backup pieces manager is initialised with the
  // options document.
  YPiecesBackupManager& Open(const char* options = "<Options/>") {
    Forget();
    context_ = std::make_shared<YObjectContext>(object_, &job_);
    // Known to the job, as the removed-file report at the end needs.
    job_.StoreObjectContext(context_);
    kept_ = true;
    context_->m_optionsXml.Parse(options);
    FreshFileIndex(*context_);
    Pieces().Initialize(context_.get(), TQ::YGuid());
    return Pieces();
  }
  // Drops the context, out of the job when Open put it there.
  void Forget() {
    if (kept_) job_.RemoveObjectContext(object_);
    kept_ = false;
    context_.reset();
  }
  YPiecesBackupManager& Pieces() { return *context_->m_piecesManager.Cast<YPiecesBackupManager>(); }
  YPiecesStore& Store() { return Pieces().GetPiecesStore(); }

  void Add(const TestPiece& piece) { Pieces().AddPiece(nullptr, piece.header()); }

  // One command of the id on the connection's packet, through the
  // manager's slot; data is the request after the 48-byte header.
  template <typename Body>
  Reply Command(uint32_t id, const std::vector<uint8_t>& data, const Body& body) {
    return CommandOn(connection_, id, data, body);
  }
  template <typename Body>
  Reply CommandOn(uint64_t connection, uint32_t id, const std::vector<uint8_t>& data,
                  const Body& body) {
    Reply reply;
    _tagSYSCMD_HDR* packet = nullptr;
    const uint32_t length = static_cast<uint32_t>(48 + data.size());
    EXPECT_EQ(SvcAllocateCommand(connection, VAM_SERVICE_ID, id, length, &packet), 0u);
    if (!packet) return reply;
    if (!data.empty())
      std::memcpy(reinterpret_cast<uint8_t*>(packet) + 48, data.data(), data.size());
    try {
      body();
    } catch (const TQ::YError& error) {
      reply.status = error.GetCcode();
    }
    SvcGetConnectionBuffer(connection, nullptr, &packet);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
    reply.packet.assign(bytes, bytes + packet->commandLength);
    SvcReleaseCommand(connection);
    return reply;
  }
  Reply Get() {
    return Command(VAMCMD_GET_PIECES, std::vector<uint8_t>(8), [this] {
      TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES> view{TQ::YConnection(connection_)};
      context_->m_piecesManager->GetPieces(view);
    });
  }
  // The bytes the store would send now, without waiting.
  uint32_t Ready() {
    uint32_t appended = 0;
    Command(VAMCMD_GET_PIECES, std::vector<uint8_t>(8), [&] {
      TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES> view{TQ::YConnection(connection_)};
      Store().PopulatePieceReply(appended, view);
    });
    return appended;
  }
  Reply Send(const std::vector<TestPiece>& pieces) {
    std::vector<uint8_t> data(8);
    for (const TestPiece& piece : pieces)
      data.insert(data.end(), piece.bytes.begin(), piece.bytes.end());
    return SendRaw(data);
  }
  // On a connection of its own, as the server answers while a GET_PIECES
  // of it waits.
  Reply SendRaw(const std::vector<uint8_t>& data) {
    return CommandOn(sendConnection_, VAMCMD_SEND_PIECES, data, [this] {
      TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES> view{TQ::YConnection(sendConnection_)};
      context_->m_piecesManager->SendPieces(view);
    });
  }

  // The sequence ids of a reply's pieces, the statistics piece left out.
  static std::vector<uint64_t> Sequences(const Reply& reply) {
    std::vector<uint64_t> ids;
    for (const TestPiece& piece : reply.Pieces())
      if (piece.header()->type != VAM_PIECE_TYPE_INFO_STATS)
        ids.push_back(uint64_t{piece.header()->sequenceId});
    return ids;
  }
  // A field of a packed record, by value (no reference to it is bound).
  template <typename T>
  static T Value(T field) {
    return field;
  }
  static const _tagVAM_PIECE_INFO_STATS_HDR* Statistics(const TestPiece& piece) {
    return reinterpret_cast<const _tagVAM_PIECE_INFO_STATS_HDR*>(piece.bytes.data());
  }

  ManagerScope scope_;
  YJobContext job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
  std::shared_ptr<TestObject> root_;
  std::shared_ptr<RoadObject> object_;
  std::shared_ptr<YObjectContext> context_;
  bool kept_ = false;
  uint64_t connection_ = 0;
  uint64_t sendConnection_ = 0;
  platform::Pause previous_ = nullptr;
};
