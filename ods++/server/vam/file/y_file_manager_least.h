// The backup and restore file managers as far as the object roads need
// them until their streams exist: they make no entry and start no stream.
// The backup manager counts the files submitted to it; the restore manager
// records the pieces and renames it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/file/y_file_manager.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"

class YFileBackupManager : public YFileManager {
 public:
  YFileBackupManager() : YFileManager("YFileBackupManager") {}
  // Abort with a cancellation (66) first; its error is dropped.
  ~YFileBackupManager() override;

  // Counts the submission, then the context's cancel check, and the
  // queue's error (66 without one) once the queue is aborted. Safe from
  // several threads.
  void SubmitFile(const std::shared_ptr<TQ::YFileDescriptor>& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool root, uint32_t kind, bool flag,
                  uint32_t number);
  void Deinitialize() override;
  void InitializeQueues() override {}
  void StartStreams() override {}
  uint64_t GetSubmittedCount() const { return m_submittedCount; }

 private:
  std::atomic<uint64_t> m_submittedCount{0};  // files handed to the streams
};

class YFileRestoreManager : public YFileManager {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<_tagVAM_PIECE_HDR>>;
  struct Rename {
    TQ::YString source;
    TQ::YString target;
    bool isFolder;
  };

  YFileRestoreManager() : YFileManager("YFileRestoreManager") {}
  // Abort with a cancellation (66) first; its error is dropped.
  ~YFileRestoreManager() override;

  void QueueRestorePiece(const Piece& piece) { m_pieces.push_back(piece); }
  void AddPathRename(const TQ::YString& source, const TQ::YString& target, bool isFolder) {
    m_renames.push_back(Rename{source, target, isFolder});
  }
  void InitializeQueues() override {}
  void StartStreams() override {}

  const std::list<Piece>& GetQueuedPieces() const { return m_pieces; }
  const std::list<Rename>& GetRenames() const { return m_renames; }

 private:
  std::list<Piece> m_pieces;
  std::list<Rename> m_renames;
};
