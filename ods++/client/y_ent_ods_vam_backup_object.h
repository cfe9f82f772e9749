// The backup transfer object: Open, Close and Commit on the object
// connection and three more of its session (get, send, commit), and the
// piece flow: the getter pulls pieces buffers, the caller answers their
// pieces in place, the sender returns the headers with the file records.
//
// The pool of entries and its queues. Entries
// circulate between the get queue (free list: the empty pool; used list:
// pieces batches for the caller), the send queue (entries for the sender
// thread) and the one thread that holds each; none is made after
// InitializeQueues. The write queue holds the buffers of the local writes
// of piece data. Each queue accounts its buffers against 100 MiB.
//
// The caller's thread owns the current entry, the highest sequence id and
// the two counts; the queues carry every hand-over. Waits for a free entry
// or for the write queue poll every 500 ms and first rethrow the error a
// thread ended with. The destructor stops the threads before the queues go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ods++/client/y_ent_ods_vam_object.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_thread.h"
#include "sup++/thread/y_work_thread.h"

namespace DTB {
class YEntJob;
}

namespace ODS {

class YEntOdsVamBackupObject : public YEntOdsVamObject {
 public:
  enum ENTRY_TYPE : uint32_t {
    ENTRY_TYPE_FILE_METADATA = 0,
    ENTRY_TYPE_FILE_HASH = 1,
    ENTRY_TYPE_PIECES = 2,
  };

  // A pool buffer: a batch of pieces or one file record.
  class YEntry : public TQ::YHeapPtr<unsigned char> {
   public:
    YEntry();
    ~YEntry() override;

    ENTRY_TYPE m_entryType;
  };

  typedef std::shared_ptr<YEntry> EntryPtr;
  typedef std::shared_ptr<TQ::YHeapPtr<unsigned char>> WriteBufferPtr;

  // How the write data thread puts a piece's data into its file.
  enum WRITE_MODE : uint32_t {
    WRITE_MODE_BUFFERED = 0,
    WRITE_MODE_DIRECT = 1,  // write-through, whole 512-byte blocks, then cut to size
    WRITE_MODE_FLUSH = 2,   // flushed to disk before the close
    WRITE_MODE_SYNC = 3,    // no system buffering
  };

  enum : uint32_t {
    WRITE_PATH_SIZE = 4088,  // the path and its NUL
    WRITE_HASH_SIZE = 512,
    WRITE_DATA_OFFSET = 4608,
    WRITE_BLOCK_SIZE = 512,
  };

#pragma pack(push, 1)
  // One queued write at the start of its buffer; the data runs on from
  // data to the buffer's end.
  struct _tagDISK_WRITE_PART {
    char path[WRITE_PATH_SIZE];
    uint32_t dataSize;
    uint32_t mode;
    char hash[WRITE_HASH_SIZE];
    unsigned char data[1];
  };
#pragma pack(pop)

  enum : uint32_t {
    QUEUE_MEMORY_LIMIT = 104857600,
    WRITE_BUFFER_COUNT = 500,
    POLL_MS = 500,
    COMMIT_INTERVAL_SECONDS = 60,
  };

  explicit YEntOdsVamBackupObject(uint32_t entryCount = DEFAULT_BUFFER_COUNT);
  ~YEntOdsVamBackupObject() override;

  // Test seam: asked by the sender thread before each request with its
  // command number and whether the getter has had the end of the pieces;
  // a nonzero answer fails that request with the status, as a failed
  // request would (null: none, the default).
  typedef uint32_t (*SendFault)(uint32_t command, bool afterEnd);
  static void SetSendFault(SendFault fault);

  // Closes a previous opening first; returns the commit id the agent holds.
  TQ::YGuid Open(const DTB::YEntJob* job, const DTB::YEntPath& path, const TQ::YGuid& commitId,
                 const TQ::YString& name, const TQ::YString& optionsXml);
  // The final commit id; the null id when never opened.
  TQ::YGuid Close(uint32_t closeCode);
  // At most one commit a minute; returns the id it started under, or the
  // current one.
  TQ::YGuid Commit();
  void AddObjectXml(const TQ::YString& xml);
  TQ::YString GetEffectiveThroughput() const override;

  bool GetNextPiece() override;
  TQ::YString GetQueueStatus() override;

  // The base's header fields, whose errors name this object; the other
  // header accessors are the base's.
  VAM_PIECE_TYPES GetPieceType() const;
  uint32_t GetPieceGroupId() const override;
  uint32_t GetPieceFlags() const;
  uint32_t GetPieceSubGroupId() const;
  bool IsPieceAssociated() const;
  uint64_t GetPieceSequenceId() const;
  TQ::YString GetPieceString() const;

  // Marks the current data-hash piece's file as not to be sent.
  void SkipData();

  // Data and info pieces; their texts end at the piece's end, and a piece
  // shorter than its type's fixed part, or sizes past it, give 36.
  TQ::YString GetDataBegin_StreamName() const;
  uint64_t GetDataEnd_Size() const;
  TQ::YString GetDataEnd_Hash() const;
  TQ::YString GetDataHash_Hash() const;
  uint32_t GetDataHash_Size() const;
  const unsigned char* GetDataData_Data() const;
  TQ::YString GetDataData_Hash() const;
  uint32_t GetDataData_Size() const;
  TQ::YString GetInfoFileRemoved_Path() const;
  TQ::YString GetInfoFileExcluded_Path() const;
  // The text at 252 of the last statistics, ending within the copy.
  TQ::YString GetCurrentUsnVolume() const;

  // One record per entry, handed to the sender thread at once.
  void AddFileByMetaData(const TQ::YHeapPtr<unsigned char>& record);
  void AddFileByHash(const TQ::YHeapPtr<unsigned char>& record);
  // Returns once the write queue holds no used buffer; rethrows its stored
  // error meanwhile.
  void FlushPieceDataQueue();
  // Queues the current data piece's data for the write data thread, which
  // writes it to path in mode. A path of more than 4087 bytes gives 36.
  void WritePieceData(const TQ::YString& path, WRITE_MODE mode);

  // The get and send queues together.
  uint32_t GetObjectQueueUsedPercent() override;
  uint32_t GetObjectQueueTotalCount() override;
  uint32_t GetObjectQueueUsedCount() override;
  uint64_t GetObjectQueueMemorySize() override;
  uint32_t GetWriteQueueUsedPercent();
  uint32_t GetWriteQueueTotalCount();
  uint32_t GetWriteQueueUsedCount();
  uint64_t GetWriteQueueMemorySize();

  // The statistics' count plus the caller's own.
  uint64_t GetCountUnchanged() const override;
  uint64_t GetCountChanged() const { return m_changedCount; }
  void AddChangedCount(uint32_t count) { m_changedCount += count; }
  void AddUnchangedCount(uint32_t count) { m_unchangedCount += count; }
  uint64_t GetCurrentUsnEntry() const;
  uint64_t GetCurrentUsnRangeFirst() const;
  uint64_t GetCurrentUsnRangeSecond() const;

 protected:
  // Resets the queues, fills the pool and the write buffers, and drops the
  // current entry and piece.
  void InitializeQueues() override;
  EntryPtr GetFreeEntry(ENTRY_TYPE type);
  void EstablishCurrentEntry(ENTRY_TYPE type);
  void QueueEntryToBeSent(EntryPtr& entry);
  // Rethrows a thread's error; starts a stopped sender, and a stopped
  // getter while the getter is enabled.
  void CheckThreadStatus();
  void EstablishLastPieceState() override;

  bool GetNextPieces() override;
  // At the end of the pieces: waits until the sender has returned every
  // entry to the agent, and throws the sender's failure if it had one.
  void AwaitReturnedEntries();
  // Hands every file record to the agent and ends the sender.
  void FlushSendQueue();

  void GetPieces_Thread(TQ::YThread* thread);
  void Send_Thread(TQ::YThread* thread);
  void WriteData_Thread(TQ::YThread* thread);
  void WriteData_Buffered(const _tagDISK_WRITE_PART* part);
  void WriteData_Direct(const _tagDISK_WRITE_PART* part);
  void WriteData_Flush(const _tagDISK_WRITE_PART* part);
  void WriteData_Sync(const _tagDISK_WRITE_PART* part);
  // Reads the file back and traces a hash that differs; throws only for
  // the file's failures.
  void ValidatePieceWrite(const _tagDISK_WRITE_PART* part);

  void GetPieces_Request(const TQ::YConnection& connection, EntryPtr& entry);
  void SendPieces_Request(const TQ::YConnection& connection, EntryPtr& entry);
  void AddFileHash_Request(const TQ::YConnection& connection, EntryPtr& entry);
  void AddFileMetaData_Request(const TQ::YConnection& connection, EntryPtr& entry);
  void Commit_Request(const TQ::YConnection& connection, const TQ::YGuid& commitId,
                      uint64_t sequenceId);

  uint32_t m_getterEnabled;
  EntryPtr m_currentEntry;
  uint64_t m_lastCommitTime;
  TQ::YGuid m_commitId;
  uint64_t m_highestSequenceId;
  TQ::YConnection m_getConnection;
  TQ::YConnection m_sendConnection;
  TQ::YConnection m_commitConnection;
  TQ::YThread m_senderThread;
  TQ::YThread m_getterThread;
  TQ::YThread m_writeDataThread;
  TQ::YWorkThread m_commitThread;
  TQ::YHeapPtrQueue<EntryPtr> m_sendQueue;
  TQ::YHeapPtrQueue<EntryPtr> m_getQueue;
  TQ::YHeapPtrQueue<WriteBufferPtr> m_writeQueue;
  uint64_t m_changedCount;
  uint64_t m_unchangedCount;

 private:
  void AddFile(ENTRY_TYPE type, const TQ::YHeapPtr<unsigned char>& record);
  void SendRecords(const TQ::YConnection& connection, uint32_t command, const EntryPtr& entry);
  void AdvanceCommitId();
  // The write queue was aborted by its owner, not by a failure.
  bool AbortedWithoutError();
  // The current piece or (24, 36) naming function.
  YVamPieceReader HeaderPiece(const char* function) const;
  // The current piece of that type, at least least bytes long.
  YVamPieceReader TypedPiece(VAM_PIECE_TYPES type, uint32_t least, const char* function) const;
};

static_assert(offsetof(YEntOdsVamBackupObject::_tagDISK_WRITE_PART, dataSize) == 4088,
              "data size at 4088");
static_assert(offsetof(YEntOdsVamBackupObject::_tagDISK_WRITE_PART, mode) == 4092, "mode at 4092");
static_assert(offsetof(YEntOdsVamBackupObject::_tagDISK_WRITE_PART, hash) == 4096, "hash at 4096");
static_assert(offsetof(YEntOdsVamBackupObject::_tagDISK_WRITE_PART, data) == 4608, "data at 4608");

}  // namespace ODS
