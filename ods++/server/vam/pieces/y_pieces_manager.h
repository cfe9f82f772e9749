// The pieces manager of one object: its end of the piece stream towards the
// backup server. It owns the outgoing store, answers GET_PIECES with job
// warnings, the statistics piece and the stored pieces that may go, keeps
// the object's session time and the counters the statistics piece carries.
// The backup and restore managers derive from it.
//
// Locking: m_lock (recursive) serialises the counters, GetPieces and the
// store, whose queue lock it is. GetPieces gives all its levels up while
// it waits, as the store's used waiter, for something to send: a queued
// piece, an applied answer, the end or the abort wake it; it looks at the
// job's warnings and the statistics every second. The job's warning queue
// lock is taken inside m_lock, never the other way round.
//
// Raises TQ::YError: GetPieces what the store raises (its stored error once
// ended, 66 once cancelled, 5118 at the end of the data, but only after a
// reply with the job's pending warnings), the reply's resize failure, and
// (CRITICAL, 36) when the object context has no file manager.
#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstdint>

#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/pieces/y_pieces_store.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_throughput_timer.h"

class YHeaderGroupContext;
class YObjectContextBase;

class YPiecesManager : public TQ::YBase {
 public:
  enum : uint32_t {
    REPLY_LIMIT = 0x4FFFD0,  // warnings and statistics stay within this length
    STATS_INTERVAL = 10,     // seconds between statistics pieces
    EMPTY_WAIT_MS = 1000,    // a waiting GET_PIECES looks at warnings this often
  };
  static constexpr const char* kStoreQueueLockName = "Vam: Pieces store queue lock";
  static constexpr uint64_t kSmallFileSize = 1048576;
  static constexpr uint64_t kMediumFileSize = 26214400;

  explicit YPiecesManager(const char* tag = "YPiecesManager");
  ~YPiecesManager() override;

  // Keeps the context and takes the object's session time.
  virtual void Initialize(YObjectContextBase* context);
  // Aborts the store with status: its waiters wake and raise it.
  virtual void EndOfData(const TQ::YError& status);
  virtual void RecordFinalSequenceId() {}
  // Under the process-wide data lock: the current time in seconds, or one
  // more than the last session time of this process when that is not
  // later, so that the session times of one process are distinct and
  // increasing. 0 until the first call.
  virtual uint64_t NewSessionTime();
  // The request packet becomes the reply: the header, then whole pieces.
  // Waits while there is nothing to send.
  virtual void GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply);
  virtual void SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) = 0;
  virtual bool ParseObjectXml(TiXmlDocument& document) = 0;
  // Copies the finished piece into the store; may wait for room.
  virtual void AddPiece(YHeaderGroupContext* context, const _tagVAM_PIECE_HDR* piece);
  virtual void SignalFileError(uint32_t groupId, const TQ::YString& path) {}
  // Marks the store aborted without an error.
  virtual void Cancel();
  // Fills the statistics piece; final stops the throughput timers first.
  virtual void UpdateStatistics(bool final);

  uint64_t GetSessionTime() const { return m_sessionTime; }
  YPiecesStore& GetPiecesStore() { return m_store; }
  // The object's large-file part size: the soft limit of the stored
  // pieces of one reply.
  uint32_t GetLargeFilePartSize() const;

  void IncrementFileCount();
  void ReportDataThroughput(uint64_t bytes);
  void CountFailedFile();
  void CountRemovedFile();
  void CountMultiPathFile();
  void AddProcessedBytes(uint64_t size);
  void AddSkippedBytes(uint64_t bytes);
  void CountFileSize(uint64_t size);
  void CountUnchangedFile(uint64_t size);
  void CountChangedFile(uint64_t size);
  void CountNewFile(uint64_t size);
  // Marks the store complete without waiting.
  void SignalEndOfPieces();

  TQ::YMutex& GetStoreQueueLock() { return m_lock; }
  bool IsEndOfData() const { return m_endOfData; }
  uint32_t GetEndStatus() const { return m_endStatus; }
  bool IsCancelled() const { return m_cancelled; }
  bool IsEndOfPieces() const { return m_endOfPieces; }

 protected:
  // The current time in seconds since 1970.
  static uint64_t Now();

  _tagVAM_PIECE_INFO_STATS_HDR m_statsPiece;
  uint64_t m_lastStatsTime;
  uint64_t m_emptySince;
  uint64_t m_sessionTime;
  YObjectContextBase* m_objectContext;  // not owned: the context owns the manager
  TQ::YThroughputTimer m_dataThroughput;
  TQ::YThroughputTimer m_fileThroughput;
  TQ::YMutex m_lock;
  YPiecesStore m_store;

 private:
  friend class YPiecesStore;

  // One pass of GetPieces under m_lock; the bytes appended after the
  // header (0: nothing to send).
  uint32_t FillReply(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply);

  // Set by the thread that ends the object, read by the data commands.
  std::atomic<bool> m_endOfData{false};
  std::atomic<uint32_t> m_endStatus{0};
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_endOfPieces{false};
};
