// The file stream manager of an object opened for restore: one dispatch
// entry and one "File restore stream" thread, so the object's restore
// thread reads the next piece while the stream writes the current one and
// the pieces reach the stream one at a time, in the server's order. It
// also keeps the object's path renames, which the stream applies to every
// restored file.
//
// Threads: the restore thread is the only caller of QueueRestorePiece;
// renames are added before the first piece is queued (the stream reads
// them only afterwards, so they take no lock).
//
// Throws TQ::YError: QueueRestorePiece the dispatch queue's stored error
// after an abort or a stream's failure, its 66 (SUP_EXC) after Cancel,
// and (CRITICAL, 36) when the object's pieces manager is no restore
// manager; in each case the piece is not queued.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ods++/server/vam/file/y_file_entry.h"
#include "ods++/server/vam/file/y_file_manager.h"
#include "sup++/file/path_confinement.h"
#include "sup++/text/y_string.h"

struct YPathRename {
  TQ::YString sourcePath;  // "": every path
  TQ::YString targetPath;  // with an empty source: the new root of every path
  bool isFolder;           // the rename covers every path within the source
};

class YFileRestoreManager : public YFileManager {
 public:
  using Piece = YFileRestoreEntry::Piece;
  static constexpr const char* kStreamName = "File restore stream";

  YFileRestoreManager() : YFileManager("YFileRestoreManager") {}
  // Abort with a cancellation (66) first; its error is dropped.
  ~YFileRestoreManager() override;

  // Waits for the entry (in 15 s rounds) until the stream has put it back,
  // hands the stream's last piece back to the pieces restore manager and
  // queues this one.
  void QueueRestorePiece(const Piece& piece);
  void AddPathRename(const TQ::YString& source, const TQ::YString& target, bool isFolder);
  // Every restored path under root.
  void AddPathRedirect(const TQ::YString& root);
  // In the order added; the stream applies the first that changes a path.
  const std::vector<YPathRename>& GetPathRenames() const { return m_pathRenames; }
  // Narrows where the restore may write to these places (an object's own
  // folders); an empty list lets it write nowhere.
  // A path refused there fails its file alone, even where file failures
  // are not allowed otherwise.
  void ConfineTo(const std::vector<TQ::YString>& roots);
  // No file may be written at or below root (a folder the object's close
  // acts on); such a file fails alone.
  void RefuseBelow(const TQ::YString& root);
  // Whether a refused path fails its file alone: a confined restore, or
  // one with refused places.
  bool FailsRefusedPathsAlone() const { return m_confined || !m_refused.empty(); }
  // Where the restore may write: at or below the renames' targets, or,
  // without renames, on every volume but the host root; and within the
  // places given to ConfineTo.
  std::unique_ptr<TQ::YPathConfinement> MakeConfinement() const;
  // The places given to RefuseBelow as the roots of a confinement (a path
  // that passes it is refused); null without any.
  std::unique_ptr<TQ::YPathConfinement> MakeRefusal() const;

  // The one entry, on the free list.
  void InitializeQueues() override;
  // One stream whatever the stream count.
  void StartStreams() override;

 private:
  std::vector<YPathRename> m_pathRenames;
  bool m_confined = false;
  std::vector<TQ::YString> m_roots;
  std::vector<TQ::YString> m_refused;
};
