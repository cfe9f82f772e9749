// The restore file manager as far as the object roads need it until its
// stream exists: it makes no entry, starts no stream and records the
// pieces and renames it is handed.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "ods++/server/vam/file/y_file_manager.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"

class YFileRestoreManager : public YFileManager {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<unsigned char>>;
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
