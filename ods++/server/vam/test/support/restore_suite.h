// Restores on the machine's C: drive: files backed up through the header
// manager of a backup job give the piece stream the server would replay,
// and a restore job's object context takes it through its file restore
// manager and one restore stream.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/test/support/header_suite.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/test/support/stored_pieces.h"

class RestoreSuite : public HeaderSuite {
 protected:
  void TearDown() override {
    restore_.reset();
    HeaderSuite::TearDown();
  }

  // The pieces of the files (C:\ paths), one group each, in the order the
  // header manager numbered them, as the server sends them back: each
  // data-begin with its stream's length, the last data-end of each group
  // closing the file.
  std::vector<TestPiece> BackUp(const std::vector<std::string>& paths) {
    YHeaderManager& header = Fresh();
    for (const std::string& path : paths) {
      auto context = FileContext();
      TQ::YBackupFile file;
      file.Open(1, TQ::YString(path.c_str()), 0x10);
      header.SignalFile(context, std::make_shared<TQ::YFileDescriptor>(), file, &job_);
      while (std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream()) {
        header.SignalStreamBegin(context, stream);
        header.SignalStreamData(context, stream);
        header.SignalStreamEnd(context, stream, false);
      }
    }
    std::vector<TestPiece> pieces = Pull();
    std::map<uint32_t, size_t> lastEnd;
    std::map<std::pair<uint32_t, uint32_t>, size_t> begins;  // by group and stream
    for (size_t i = 0; i < pieces.size(); ++i) {
      const _tagVAM_PIECE_HDR* header = pieces[i].header();
      const std::pair<uint32_t, uint32_t> stream(header->groupId, header->subGroupId);
      if (header->type == VAM_PIECE_TYPE_DATA_BEGIN) begins[stream] = i;
      if (header->type != VAM_PIECE_TYPE_DATA_END) continue;
      lastEnd[header->groupId] = i;
      reinterpret_cast<_tagVAM_PIECE_DATA_BEGIN_HDR*>(pieces[begins[stream]].bytes.data())
          ->streamLength = header->offset;
    }
    for (const auto& group : lastEnd) pieces[group.second].header()->flags |= VAM_PIECE_FLAG_LAST_STREAM;
    return pieces;
  }

  // A restore context of the object with its managers initialised and the
  // renames added, its stream started.
  YFileRestoreManager& OpenRestore(bool allowFailures,
                                   const std::vector<YPathRename>& renames = {},
                                   uint32_t streamCount = 1) {
    restore_.reset();
    restore_ = std::make_shared<YObjectContext>(object_, &restoreJob_);
    restore_->m_headerManager.Initialize(restore_.get());
    RestorePieces().Initialize(restore_.get());
    YFileRestoreManager& files = Files();
    // A rename without a source is the redirect of every path.
    for (const YPathRename& rename : renames)
      if (rename.sourcePath.empty())
        files.AddPathRedirect(rename.targetPath);
      else
        files.AddPathRename(rename.sourcePath, rename.targetPath, rename.isFolder);
    files.Initialize(restore_.get(), streamCount, allowFailures);
    return files;
  }
  YFileRestoreManager& Files() { return *restore_->m_fileManager.Cast<YFileRestoreManager>(); }
  YPiecesRestoreManager& RestorePieces() {
    return *restore_->m_piecesManager.Cast<YPiecesRestoreManager>();
  }

  // Queues every piece as the restore thread does, received into a buffer
  // of the incoming queue, then ends the data; 0 or the code of the error
  // that ended the restore.
  uint32_t Restore(const std::vector<TestPiece>& pieces) {
    try {
      for (const TestPiece& piece : pieces) {
        RestorePieces().GetIncomingQueue().AddPiece(piece.header());
        Files().QueueRestorePiece(RestorePieces().GetIncomingPiece());
      }
      Files().Deinitialize();
    } catch (const TQ::YError& error) {
      lastError_ = error.GetSummary();
      Files().Abort(error);
      return error.GetCcode();
    }
    return 0;
  }

  // The info-file-error pieces the restore queued: (status, path).
  std::vector<std::pair<uint32_t, std::string>> FileErrors() {
    std::vector<std::pair<uint32_t, std::string>> errors;
    for (const StoredPiece& piece : TakeStoredPieces(*restore_))
      if (piece.type() == VAM_PIECE_TYPE_INFO_FILE_ERROR)
        errors.emplace_back(piece.At<uint32_t>(76), piece.Text(340));
    return errors;
  }
  // The statistics of the restore's first GET_PIECES reply (the file
  // errors it takes from the store are read first, by FileErrors).
  _tagVAM_PIECE_INFO_STATS_HDR RestoreStatistics() {
    const Reply reply = Command(VAMCMD_GET_PIECES, std::vector<uint8_t>(8), [this] {
      TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES> view{TQ::YConnection(connection_)};
      RestorePieces().GetPieces(view);
    });
    _tagVAM_PIECE_INFO_STATS_HDR stats{};
    for (const TestPiece& piece : reply.Pieces())
      if (piece.header()->type == VAM_PIECE_TYPE_INFO_STATS)
        std::memcpy(&stats, piece.bytes.data(), sizeof stats);
    return stats;
  }

  static std::string Read(const std::string& relative) {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  YJobContext restoreJob_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
  std::shared_ptr<YObjectContext> restore_;
  std::string lastError_;  // the summary of the error Restore gave
};
