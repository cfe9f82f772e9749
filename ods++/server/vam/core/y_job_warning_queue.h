// The warnings of one job: pairs of a message number the backup server
// knows and a text, queued by the objects, the file index and the restore,
// and drained in order as info-warning pieces into GET_PIECES replies.
// Every operation takes the queue's own lock; safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"

struct YJobWarning {
  uint32_t messageNumber;
  TQ::YString text;
};

class YJobWarningQueue : public TQ::YBase {
 public:
  // Message numbers of the agent's warnings.
  enum : uint32_t {
    WARNING_DATABASE_MOVED = 5144,
    WARNING_DATABASE_CORRUPT = 5147,
    WARNING_VOLUME_MISSING = 5148,
    WARNING_SECOND_PASS = 5149,
    WARNING_SAVED_STATE = 5150,
    WARNING_EXCHANGE = 5151,
    WARNING_RESTORE_VOLUME_MISSING = 12023,
  };

  YJobWarningQueue();
  YJobWarningQueue(const YJobWarningQueue&) = delete;
  YJobWarningQueue& operator=(const YJobWarningQueue&) = delete;
  ~YJobWarningQueue() override;

  void AddWarning(uint32_t messageNumber, const TQ::YString& text);
  // Queued once per job: later calls do nothing.
  void AddDatabaseMovedWarning(const TQ::YString& text);
  void AddDatabaseCorruptWarning(const TQ::YString& text);
  void AddVolumeMissingWarning(const TQ::YString& text);
  void AddSecondPassWarning(const TQ::YString& text);
  void AddSavedStateWarning(const TQ::YString& text);
  void AddExchangeWarning(const TQ::YString& text);
  void AddRestoreVolumeMissingWarning(const TQ::YString& text);

  // Warnings queued and not yet taken.
  size_t GetWarningCount();
  // The oldest warning as a 336-byte info-warning piece (type 8), taken off
  // the queue; none when the queue is empty. The text is cut to at most
  // 255 bytes of whole UTF-8 characters and always terminated.
  std::optional<_tagVAM_PIECE_INFO_WARNING_HDR> GetNextWarningPiece();
  // The queue's lock (recursive): held across a count and the takes that
  // follow it, no other taker can empty the queue in between.
  TQ::YMutex& GetLock() { return m_lock; }

 private:
  std::deque<std::shared_ptr<YJobWarning>> m_warnings;
  TQ::YMutex m_lock;
  _tagVAM_PIECE_INFO_WARNING_HDR m_piece;
  bool m_databaseMoved;
};
