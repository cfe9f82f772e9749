// The state of building the pieces of one stream after another: the piece
// buffers, the metadata header of the current file, the running hashes of
// the stream and of the piece, the group and stream counters and the
// statistics of the hashed piece sizes. The header managers make plain
// ones for the object XML and for excluded paths; each file stream keeps a
// file context (derived) for all its files.
//
// One thread at a time: nothing of a context is shared between threads.
// Throws TQ::YError: HashData and FinishStreamHash what TQ::YKtsHash
// throws, StartGroup what the header manager's id counter throws.
#pragma once

#include <cstdint>

#include "ods++/server/vam/file/y_running_statistics.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/header/y_vam_pieces_header.h"
#include "sup++/codec/y_kts_hash.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_cycle_timer.h"

class YObjectContextBase;

class YHeaderGroupContext : public TQ::YBase {
 public:
  enum : uint32_t {
    NO_GROUP = 0xFFFFFFFF,
    DEFAULT_PART_SIZE = 1048576,
    FILE_CLASS_NEW = 1,
    FILE_CLASS_CHANGED = 2,
  };

  // The context's header manager hands out the group ids; not owned.
  explicit YHeaderGroupContext(YObjectContextBase* objectContext);
  YHeaderGroupContext(const YHeaderGroupContext&) = delete;
  YHeaderGroupContext& operator=(const YHeaderGroupContext&) = delete;
  // With at least one piece hashed, writes the piece statistics at VAM_HDR.
  ~YHeaderGroupContext() override;

  // A new group for the next file: the stream hash starts again, stream
  // offset, database id and sub-group 0, the group's first piece not yet
  // built. Returns the new group id.
  virtual uint32_t StartGroup();
  // Written into every piece built in the context.
  virtual uint32_t GetStreamNumber() const { return NO_GROUP; }

  // Hashes a block into the stream hash and a new piece hash, counts it in
  // the stream offset and the piece sizes; the piece hash text.
  TQ::YString HashData(const unsigned char* buffer, uint32_t length);
  // The text of the stream's hash; the stream hash starts again.
  TQ::YString FinishStreamHash() { return m_streamHash.Finalize(); }

  uint32_t GetGroupId() const { return m_groupId; }
  // The restore side takes the group id of the pieces it receives.
  void SetGroupId(uint32_t id) { m_groupId = id; }
  uint32_t GetSubGroupId() const { return m_subGroupId; }
  void NextSubGroup() { ++m_subGroupId; }
  uint32_t GetDatabaseId() const { return m_databaseId; }
  void SetDatabaseId(uint32_t id) { m_databaseId = id; }
  uint64_t GetStreamOffset() const { return m_streamOffset; }
  void ResetStreamOffset() { m_streamOffset = 0; }
  uint32_t GetFileClass() const { return m_fileClass; }
  void SetFileClass(uint32_t fileClass) { m_fileClass = fileClass; }
  // True once after each group start (the group's first piece), then false.
  bool TakeGroupStart() {
    if (m_groupStart) return false;
    m_groupStart = true;
    return true;
  }
  YObjectContextBase* GetObjectContext() const { return m_objectContext; }
  const YRunningStatistics& GetPieceSizes() const { return m_pieceSizes; }

  TQ::YHeapPtr<unsigned char> m_buffer;
  YVamHeader m_metadataHeader;
  YVamPiecesHeader m_firstPiece;
  YVamPiecesHeader m_dataPiece;

 protected:
  YObjectContextBase* m_objectContext;  // not owned: the context outlives its streams

 private:
  uint32_t m_fileClass;
  TQ::YKtsHash m_streamHash;
  TQ::YKtsHash m_pieceHash;
  uint32_t m_groupId;

 public:
  // Data bytes per data piece; the file backup side sets it per file.
  uint32_t m_partSize;

 private:
  uint32_t m_databaseId;
  uint32_t m_subGroupId;
  uint64_t m_streamOffset;
  bool m_groupStart;
  TQ::YCycleTimer m_hashTimer;
  YRunningStatistics m_pieceSizes;
};
