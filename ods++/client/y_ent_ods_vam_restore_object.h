// The restore transfer object: the caller's data streams become pieces on
// the send queue, directly or, for data held in files, through sorting
// groups on the data queue that the data processor thread reads, checks
// and builds; the send thread carries the pieces to the agent in batches
// and the getter thread queues the agent's replies for GetNextPiece.
//
// No lock of its own: every hand-off goes through the three queues. The
// caller's thread owns the counters, the current group, the data-begin
// buffer and the new-group flag; it waits for the data queue to drain
// before it touches what the data processor reads. A thread that fails
// stores its error in its queue, and the caller's next call rethrows it.
//
// Every piece built here is zeroed first and carries the signature, so no
// byte on the wire comes from a recycled buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "ods++/client/y_ent_ods_vam_object.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/file/y_file.h"
#include "sup++/thread/y_queue.h"
#include "sup++/thread/y_thread.h"

namespace DTB {
class YEntJob;
}

namespace ODS {

class YEntOdsVamRestoreObject : public YEntOdsVamObject {
 public:
  static constexpr uint32_t DEFAULT_BUFFER_COUNT = 90;
  static constexpr uint32_t DEFAULT_MAX_PIECE_SORT_COUNT = 5000;

  enum : uint32_t {
    QUEUE_MEMORY_LIMIT = 0x6400000,
    DATA_GROUP_COUNT = 100,
    // One SEND_PIECES request carries at most this much, unless one piece
    // is larger by itself.
    SEND_BATCH_LIMIT = 0x1900000,
    SENT_BUFFER_SIZE = 0x100000,
    DATA_DATA_OVERHEAD = 155,
    DATA_DATA_HASH_OFFSET = 80,
    DATA_DATA_DATA_OFFSET = 154,
    DATA_END_SIZE = 150,
    FINALIZE_SIZE = 76,
    HASH_MISMATCH = 12017,
    BAD_REPLY = 5141,
  };

  // One file-held piece of data.
  struct PieceInfo {
    uint64_t m_sequenceId = 0;
    TQ::YString m_path;
    TQ::YString m_hash;
  };
  typedef std::shared_ptr<PieceInfo> PieceInfoPtr;

  // One sorting group: its file-held pieces in sequence order.
  typedef std::map<uint64_t, PieceInfoPtr> DataInfo;
  typedef std::shared_ptr<DataInfo> DataInfoPtr;

  typedef std::shared_ptr<TQ::YHeapPtr<_tagVAM_PIECE_HDR>> PiecePtr;

  explicit YEntOdsVamRestoreObject(uint32_t bufferCount = DEFAULT_BUFFER_COUNT,
                                   uint32_t maxPieceSortCount = DEFAULT_MAX_PIECE_SORT_COUNT);
  ~YEntOdsVamRestoreObject() override;

  void Open(DTB::YEntJob* job, const DTB::YEntPath& path, const TQ::YString& name,
            const TQ::YString& optionsXml);
  // The count of replies still waiting in the get queue.
  uint32_t Close(uint32_t closeCode);
  bool IsRebootRequired() const;

  // Each returns the get queue's used count.
  uint32_t SignalDataBegin(VAM_DATA_TYPES dataType, const uint64_t& dataSize, uint32_t streamType,
                           uint32_t databaseId, const char* streamName);
  uint32_t WriteDataPath(const TQ::YString& hash, const TQ::YString& path);
  uint32_t WriteDataData(const TQ::YString& hash, const TQ::YHeapPtr<unsigned char>& data);
  uint32_t SignalDataEnd(bool groupEnd);
  uint32_t FlushDataQueue(bool wait);

  bool GetNextPiece() override;

  // The send queue.
  uint32_t GetObjectQueueUsedPercent() override;
  uint32_t GetObjectQueueTotalCount() override;
  uint32_t GetObjectQueueUsedCount() override;
  uint64_t GetObjectQueueMemorySize() override;
  TQ::YString GetQueueStatus() override;

 protected:
  void InitializeQueues() override;
  bool GetNextPieces() override;
  bool IsCurrentDataBeginDeDupeable() const;
  void SubmitToSendQueue(const PiecePtr& piece);

  void DataProcessor_Thread(TQ::YThread* thread);
  void SendPieces_Thread(TQ::YThread* thread);
  void GetPieces_Thread(TQ::YThread* thread);

  TQ::YHeapPtrQueue<PiecePtr> m_sendQueue;
  TQ::YHeapPtrQueue<PiecePtr> m_getQueue;
  TQ::YThread m_sendThread;
  TQ::YThread m_getterThread;
  TQ::YQueue<DataInfoPtr> m_dataQueue;
  TQ::YThread m_dataProcessorThread;
  DataInfoPtr m_currentGroup;
  TQ::YHeapPtr<_tagVAM_PIECE_DATA_BEGIN_HDR> m_dataBegin;
  uint64_t m_nextSequenceId;
  uint64_t m_dataOffset;
  uint32_t m_nextSubGroupId;
  uint32_t m_nextGroupId;
  uint32_t m_maxGroupSortCount;
  bool m_newGroup;
  PiecePtr m_currentReply;
  uint32_t m_closeFlags;

 private:
  // Set when the getter is stopped without the agent's end of the pieces
  // (a failed send, the destructor): it would otherwise ask the agent for
  // ever. Open clears it.
  std::atomic<bool> m_stopping{false};
  // Stops the getter thread at its next request, or while it waits for a
  // free reply buffer.
  void StopGetter();
  // How the getter's wait in Close ended.
  enum class GetterEnd { ENDED, MEMORY_FULL, SILENT };
  // Waits in Close for the getter to end: stops it when the replies pass
  // the get queue's memory limit, and gives up on an agent that sends no
  // reply for silenceLimit ms.
  GetterEnd AwaitGetterWhileClosing(uint32_t silenceLimit);
  // Close ends on an agent silent for silenceLimit ms: the threads are
  // told to stop, the queues aborted, and a command time-out thrown.
  [[noreturn]] void GiveUpClosing(uint32_t silenceLimit);
  // An empty "Vam restore data piece" buffer.
  static PiecePtr NewPieceBuffer();
  // A free send buffer of size bytes, zeroed, with the signature.
  PiecePtr TakeSendBuffer(uint32_t size);
  // The current group, taken from the free list when there is none.
  void EstablishCurrentGroup();
  // Type, size and the words every data piece copies from the data-begin.
  void FillFromDataBegin(_tagVAM_PIECE_HDR* piece, uint32_t type, uint32_t size) const;
  // Reads, checks and builds one file-held piece.
  void ProcessPiece(const PieceInfo& info, TQ::YFile& file);
};

}  // namespace ODS
