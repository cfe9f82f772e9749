/*
 * Keeps a job's warnings in order of arrival and turns them into pieces one at a time. The named
 * add methods supply a message number and end in AddWarning, which does the queuing. Taking a
 * warning fills a piece buffer owned by the queue and returns a copy of it.
 */
#include "ods++/server/vam/core/y_job_warning_queue.h"

#include <cstring>

#include "sup/text/utf8_string.h"

YJobWarningQueue::YJobWarningQueue() : TQ::YBase("YJobWarningQueue", true), m_databaseMoved(false) {
  // The memset has to come before the header fields, which are set once and then serve each piece.
  std::memset(&m_piece, 0, sizeof(m_piece));
  m_piece.header.type = VAM_PIECE_TYPE_INFO_WARNING;
  m_piece.header.size = sizeof(m_piece);
}

YJobWarningQueue::~YJobWarningQueue() {}

void YJobWarningQueue::AddWarning(uint32_t messageNumber, const TQ::YString& text) {
  auto warning = std::make_shared<YJobWarning>(YJobWarning{messageNumber, text});
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_warnings.push_back(std::move(warning));
}

void YJobWarningQueue::AddDatabaseMovedWarning(const TQ::YString& text) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Test and set share one lock, so two threads cannot both queue the warning. The flag stays set
  // after the warning is taken.
  if (m_databaseMoved) return;
  m_databaseMoved = true;
  AddWarning(WARNING_DATABASE_MOVED, text);
}

void YJobWarningQueue::AddDatabaseCorruptWarning(const TQ::YString& text) {
  AddWarning(WARNING_DATABASE_CORRUPT, text);
}

void YJobWarningQueue::AddVolumeMissingWarning(const TQ::YString& text) {
  AddWarning(WARNING_VOLUME_MISSING, text);
}

void YJobWarningQueue::AddSecondPassWarning(const TQ::YString& text) {
  AddWarning(WARNING_SECOND_PASS, text);
}

void YJobWarningQueue::AddSavedStateWarning(const TQ::YString& text) {
  AddWarning(WARNING_SAVED_STATE, text);
}

void YJobWarningQueue::AddExchangeWarning(const TQ::YString& text) {
  AddWarning(WARNING_EXCHANGE, text);
}

void YJobWarningQueue::AddRestoreVolumeMissingWarning(const TQ::YString& text) {
  AddWarning(WARNING_RESTORE_VOLUME_MISSING, text);
}

size_t YJobWarningQueue::GetWarningCount() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_warnings.size();
}

std::optional<_tagVAM_PIECE_INFO_WARNING_HDR> YJobWarningQueue::GetNextWarningPiece() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (m_warnings.empty()) return std::nullopt;
  const std::shared_ptr<YJobWarning> warning = m_warnings.front();
  m_piece.messageNumber = warning->messageNumber;
  Utf8ncpy(m_piece.text, warning->text.c_str(), sizeof(m_piece.text));
  m_warnings.pop_front();
  // The copy is made before the lock is released, so the next taker cannot overwrite it.
  return m_piece;
}
