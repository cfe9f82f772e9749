// The entries of a file manager's dispatch queue: reused from submission
// to submission, they carry one file to a backup stream or one piece to
// the restore stream. A stream casts the entry it takes to its own kind.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"

class YFileEntry : public TQ::YBase {
 public:
  YFileEntry() : TQ::YBase("YFileEntry", true) {}
  ~YFileEntry() override {}
};

// One file for a backup stream; every field is written at each submission.
class YFileBackupEntry : public YFileEntry {
 public:
  enum : uint32_t {
    KIND_BACKUP = 4,   // back up the file
    KIND_REMOVED = 5,  // report the file as removed
  };

  bool m_backupParentFolders = false;
  uint64_t m_size = 0;
  uint32_t m_attributes = 0;
  std::shared_ptr<TQ::YFileDescriptor> m_descriptor;
  TQ::YString m_path;  // in the snapshot
  uint32_t m_kind = KIND_BACKUP;
  bool m_isFolder = false;  // kind 5: the removed path was a folder
  uint32_t m_openOptions = 0;
};

// The piece for the restore stream; it still holds the last piece once
// the stream has finished with it.
class YFileRestoreEntry : public YFileEntry {
 public:
  using Piece = std::shared_ptr<TQ::YHeapPtr<_tagVAM_PIECE_HDR>>;

  Piece m_piece;
};
