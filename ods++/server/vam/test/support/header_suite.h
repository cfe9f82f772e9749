// The header manager of a fresh object context in a Windows backup job,
// its pieces pulled with GET_PIECES on an in-process connection (every
// content-hash piece answered send), and files on the machine's C: drive.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/header/y_header_manager.h"
#include "sup++/codec/y_md5.h"
#include "sup++/codec/y_sha1.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_stream_info.h"
#include "support/pieces_suite.h"

class HeaderSuite : public PiecesSuite {
 protected:
  void SetUp() override {
    PiecesSuite::SetUp();
    std::filesystem::remove_all(Host("d"));
    std::filesystem::create_directories(Host("d"));
  }
  void TearDown() override {
    std::filesystem::remove_all(Host("d"));
    PiecesSuite::TearDown();
  }

  static std::filesystem::path Host(const std::string& relative) {
    return LibraryMachine::root() / "C" / relative;
  }
  static std::string Bytes(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
  }
  static void Write(const std::string& relative, const std::string& bytes) {
    std::ofstream(Host(relative), std::ios::binary | std::ios::trunc) << bytes;
  }
  // MD5 then SHA-1 of the bytes, as the pieces carry them.
  static std::string Hash(const std::string& bytes) {
    const auto length = static_cast<uint32_t>(bytes.size());
    return std::string(TQ::YMd5::Md5(bytes.data(), length)) +
           std::string(TQ::YSha1::Sha1(bytes.data(), length));
  }

  // A fresh context (its pieces manager the given one, when given) with
  // its header manager initialised.
  YHeaderManager& Fresh(YPiecesBackupManager* pieces = nullptr) {
    context_.reset();
    context_ = std::make_shared<YObjectContext>(object_, &job_);
    if (pieces) context_->m_piecesManager.Reset(pieces);
    TQ::YGuid ignored;
    Pieces().Initialize(ignored, context_.get(), TQ::YGuid());
    context_->m_headerManager.Initialize(context_.get());
    return context_->m_headerManager;
  }
  // The first stream context of the object, in a new group.
  std::shared_ptr<YFileBackupContext> FileContext() {
    YFileManager* files = context_->m_fileManager.Get();
    auto context =
        std::make_shared<YFileBackupContext>(0, files, context_.get(), &files->GetDispatchQueue());
    context->StartGroup();
    return context;
  }

  // Every piece the store holds, pulled until the end of the data, each
  // content-hash piece answered send; by sequence id, statistics left out.
  std::vector<TestPiece> Pull() {
    Pieces().SignalEndOfPieces();
    return PullToTheEnd();
  }
  // The same while the object's own road ends the piece stream.
  std::vector<TestPiece> PullToTheEnd() {
    std::vector<TestPiece> pieces;
    for (int round = 0; round < 100; ++round) {
      const Reply reply = Get();
      if (reply.status != 0) {
        EXPECT_EQ(reply.status, 5118u);
        break;
      }
      std::vector<TestPiece> answers;
      for (const TestPiece& piece : reply.Pieces()) {
        if (piece.header()->type == VAM_PIECE_TYPE_INFO_STATS) continue;
        if (piece.header()->type == VAM_PIECE_TYPE_DATA_HASH) answers.push_back(piece);
        pieces.push_back(piece);
      }
      if (!answers.empty()) EXPECT_EQ(Send(answers).status, 0u);
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const TestPiece& a, const TestPiece& b) {
      return a.header()->sequenceId < b.header()->sequenceId;
    });
    return pieces;
  }

  // Readers of a piece's body (packed: by value).
  static uint32_t U32(const TestPiece& piece, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, &piece.bytes[offset], sizeof value);
    return value;
  }
  static uint64_t U64(const TestPiece& piece, size_t offset) {
    uint64_t value = 0;
    std::memcpy(&value, &piece.bytes[offset], sizeof value);
    return value;
  }
  static std::string Text(const TestPiece& piece, size_t offset) {
    const char* text = reinterpret_cast<const char*>(&piece.bytes[offset]);
    return std::string(text, strnlen(text, piece.bytes.size() - offset));
  }
  static std::string Data(const TestPiece& piece) {
    return std::string(piece.bytes.begin() + 154, piece.bytes.end());
  }

  // The file's first stream of the id.
  static std::shared_ptr<TQ::YStreamInfo> StreamOf(TQ::YBackupFile& file, uint32_t id) {
    while (std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream())
      if (stream->GetId() == id) return stream;
    return nullptr;
  }
};
