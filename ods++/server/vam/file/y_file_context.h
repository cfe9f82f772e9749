// The state of one file stream thread: a header group context (the pieces
// it builds carry its stream number) with the file being read or written,
// its manager and the dispatch queue it takes its entries from. The
// restore form adds what a file being restored needs; Reset clears it
// between files. Each context is used by its own thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "ods++/server/vam/file/y_file_entry.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/header/y_header_group_context.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/file/path_confinement.h"
#include "sup++/file/y_file.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_queue.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_stream_info.h"

class YFileManager;
class YFileRestoreManager;
class YObjectContextBase;

using YFileDispatchQueue = TQ::YQueue<std::shared_ptr<YFileEntry>>;

class YFileContext : public YHeaderGroupContext {
 public:
  // None of the pointers is owned: the manager and the context outlive
  // the stream.
  YFileContext(uint32_t streamNumber, YFileManager* fileManager, YObjectContextBase* objectContext,
               YFileDispatchQueue* dispatchQueue);
  ~YFileContext() override;

  uint32_t GetStreamNumber() const override { return m_streamNumber; }

  uint32_t m_streamNumber;
  TQ::YBackupFile m_backupFile;
  YFileManager* m_fileManager;
  YFileDispatchQueue* m_dispatchQueue;
};

class YFileBackupContext : public YFileContext {
 public:
  using YFileContext::YFileContext;
  ~YFileBackupContext() override {}
};

class YFileRestoreContext : public YFileContext {
 public:
  enum : uint32_t { NONE = 0xFFFFFFFF };

  // The manager is the restore manager; Reset once.
  YFileRestoreContext(uint32_t streamNumber, YFileRestoreManager* restoreManager,
                      YObjectContextBase* objectContext, YFileDispatchQueue* dispatchQueue);
  ~YFileRestoreContext() override;

  // Between files: the piece and file state back to none, the metadata
  // header emptied, both files closed (their errors dropped). The current
  // piece and stream, the stream header, the data cache and the warned
  // volumes stay.
  uint32_t StartGroup() override;
  void Reset();
  // Closes the backup file (what it applies at its close may throw) and
  // its stream; the object context learns when the file left renames for
  // the next boot.
  void CloseBackupFile();

  const _tagVAM_PIECE_HDR* m_currentPiece;
  YVamHeader m_fileMetadataHeader;
  TQ::YHeapPtr<unsigned char> m_streamHeader;
  TQ::YFile m_plainFile;
  TQ::YString m_targetPath;
  uint32_t m_currentSubGroup;
  uint32_t m_currentStreamType;
  uint32_t m_skippedGroup;
  std::shared_ptr<TQ::YStreamInfo> m_currentStream;
  uint32_t m_currentDataType;
  YFileRestoreManager* m_restoreManager;
  TQ::YHeapPtr<unsigned char> m_pieceDataCache;
  std::set<TQ::YString> m_warnedVolumes;
  // Bytes written into the current stream since its begin: where data
  // marked duplicate must go.
  uint64_t m_streamWritten;
  // Where the restore may write: made at the first file from the renames,
  // kept across files.
  std::unique_ptr<TQ::YPathConfinement> m_confinement;
  // The places no file may be written to, made with m_confinement; null
  // when there are none.
  std::unique_ptr<TQ::YPathConfinement> m_refusal;
  // The current file was refused for a path the restore may not write (a
  // file error alone in a confined restore).
  bool m_refusedPath = false;
  // The file sizes counted into the statistics so far, which stop short of
  // wrapping.
  uint64_t m_countedSize;
};
