#include "ods++/server/vam/pieces/y_pieces_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup/core/global_data.h"
#include "sup/core/machine_info.h"
#include "sup/thread/thread.h"

YPiecesManager::YPiecesManager(const char* tag)
    : TQ::YBase(tag, true),
      m_lastStatsTime(0),
      m_emptySince(0),
      m_sessionTime(0),
      m_objectContext(nullptr),
      m_dataThroughput(15, "Pieces size size calculator"),
      m_fileThroughput(15, "Pieces size count calculator"),
      m_lock(kStoreQueueLockName),
      m_store(this) {
  std::memset(&m_statsPiece, 0, sizeof m_statsPiece);
  m_statsPiece.header.type = VAM_PIECE_TYPE_INFO_STATS;
  m_statsPiece.header.size = VAM_PIECE_INFO_STATS_SIZE;
  m_dataThroughput.Start();
  m_fileThroughput.Start();
}

YPiecesManager::~YPiecesManager() {}

uint64_t YPiecesManager::Now() { return SvcGetTime(); }

void YPiecesManager::Initialize(YObjectContextBase* context) {
  m_objectContext = context;
  // Taken only by objects opened for a transfer: a context that is never
  // opened (a filter build makes dozens) needs none.
  NewSessionTime();
}

void YPiecesManager::EndOfData(const TQ::YError& status) {
  m_endStatus = status.GetOriginalCcode();
  m_endOfData = true;
  m_store.Abort(status);
}

namespace {
// The last session time handed out in this process; under the global data
// lock.
uint64_t g_lastSessionTime = 0;
}  // namespace

uint64_t YPiecesManager::NewSessionTime() {
  SvcLockGlobalData();
  // Distinct and increasing without waiting: a second session within the
  // same second takes the next one.
  m_sessionTime = std::max(Now(), g_lastSessionTime + 1);
  g_lastSessionTime = m_sessionTime;
  SvcUnlockGlobalData();
  return m_sessionTime;
}

void YPiecesManager::AddPiece(YHeaderGroupContext*, const _tagVAM_PIECE_HDR* piece) {
  m_store.AddPiece(piece);
}

void YPiecesManager::Cancel() {
  m_cancelled = true;
  m_store.SetAborted(true);
}

uint32_t YPiecesManager::GetLargeFilePartSize() const {
  return m_objectContext ? m_objectContext->m_largeFilePartSize
                         : static_cast<uint32_t>(kMediumFileSize);
}

void YPiecesManager::UpdateStatistics(bool final) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (final) {
    m_dataThroughput.Stop();
    m_fileThroughput.Stop();
  }
  m_statsPiece.dataPerSecond = m_dataThroughput.GetPerSecondThroughput();
  m_statsPiece.filesPerSecond = m_fileThroughput.GetPerSecondThroughput();
  // The piece is packed: its fields are filled from locals.
  uint32_t percent = 0, used = 0, total = 0;
  m_store.GetUsedPercent(percent, used, total);
  m_statsPiece.storeUsedPercent = percent;
  m_statsPiece.storeUsed = used;
  m_statsPiece.storeTotal = total;
  m_statsPiece.storeMemory = m_store.GetAccountedSize(false);
  if (!m_objectContext)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, "YPiecesManager",
                   "YPiecesManager::UpdateStatistics", "No object context");
  m_objectContext->m_fileManager->GetDispatchQueue().GetUsedPercent(percent, used, total);
  m_statsPiece.fileQueueUsedPercent = percent;
  m_statsPiece.fileQueueUsed = used;
  m_statsPiece.fileQueueTotal = total;
  uint64_t memory = 0;
  m_statsPiece.processMemory = SvcGetProcessMemoryUsage(&memory) == 0 ? memory : 0;
}

uint32_t YPiecesManager::FillReply(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply) {
  YJobWarningQueue* warnings = m_objectContext && m_objectContext->m_jobContext
                                   ? &m_objectContext->m_jobContext->m_warningQueue
                                   : nullptr;
  // Held from the count to the takes: another object's reply could drain
  // the job's queue in between.
  TQ::YMutex::YLock warningLock = warnings ? warnings->GetLock().Lock() : TQ::YMutex::YLock();
  uint32_t length = sizeof(_tagSYSCMD_HDR);
  size_t warningCount = 0;
  if (warnings) {
    const size_t queued = warnings->GetWarningCount();
    while (warningCount < queued && VAM_PIECE_INFO_WARNING_SIZE <= REPLY_LIMIT - length) {
      ++warningCount;
      length += VAM_PIECE_INFO_WARNING_SIZE;
    }
  }
  const uint64_t now = Now();
  const bool stats =
      now - m_lastStatsTime > STATS_INTERVAL && VAM_PIECE_INFO_STATS_SIZE <= REPLY_LIMIT - length;
  // Filled before any piece is taken, so that its failure loses none.
  if (stats) {
    UpdateStatistics(false);
    length += VAM_PIECE_INFO_STATS_SIZE;
  }
  // The stored pieces go after the room kept for the warnings and the
  // statistics; the reply is resized once for all of them.
  const uint32_t reserved = length - static_cast<uint32_t>(sizeof(_tagSYSCMD_HDR));
  uint32_t appended = reserved;
  try {
    m_store.PopulatePieceReply(appended, reply);
  } catch (const TQ::YError& error) {
    // A reply that ends the data carries no pieces: the warnings still
    // pending go in a reply of their own first, and the next request
    // gets the end.
    if (error.GetCcode() != VAM_STATUS_NO_MORE_PIECES || warningCount == 0) throw;
  }
  if (appended == 0) return 0;
  _tagSVC_VAM_GET_PIECES* packet = appended == reserved ? reply.Resize(length) : reply.GetCommand();
  uint8_t* at = reinterpret_cast<uint8_t*>(packet) + sizeof(_tagSYSCMD_HDR);
  for (size_t i = 0; i < warningCount; ++i) {
    const auto piece = warnings->GetNextWarningPiece();
    std::memcpy(at, &*piece, VAM_PIECE_INFO_WARNING_SIZE);
    at += VAM_PIECE_INFO_WARNING_SIZE;
  }
  if (stats) {
    std::memcpy(at, &m_statsPiece, VAM_PIECE_INFO_STATS_SIZE);
    m_lastStatsTime = now;
  }
  return appended;
}

void YPiecesManager::GetPieces(TQ::YCommandBuffer<_tagSVC_VAM_GET_PIECES>& reply) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  reply.Resize(sizeof(_tagSYSCMD_HDR));
  while (FillReply(reply) == 0) {
    if (m_emptySince == 0) m_emptySince = Now();
    // Counted as a waiter under the lock, which the producers need to add
    // what this reply waits for: a piece queued, an answer applied, the
    // end or the abort wakes it at once. The bound lets the job's warnings
    // and the due statistics piece go out.
    m_store.WaitForUsed(lock, EMPTY_WAIT_MS);
  }
  m_emptySince = 0;
}

void YPiecesManager::IncrementFileCount() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  ++m_statsPiece.processedFiles;
  m_fileThroughput.ReportData(1);
}

void YPiecesManager::ReportDataThroughput(uint64_t bytes) { m_dataThroughput.ReportData(bytes); }

void YPiecesManager::CountFailedFile() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  IncrementFileCount();
  ++m_statsPiece.failedFiles;
}

void YPiecesManager::CountRemovedFile() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  IncrementFileCount();
  ++m_statsPiece.removedFiles;
}

void YPiecesManager::CountMultiPathFile() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  ++m_statsPiece.multiPathFiles;
}

void YPiecesManager::AddProcessedBytes(uint64_t size) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_statsPiece.processedBytes += size;
}

void YPiecesManager::AddSkippedBytes(uint64_t bytes) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_statsPiece.skippedBytes += bytes;
  m_dataThroughput.ReportData(bytes);
}

void YPiecesManager::CountFileSize(uint64_t size) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (size <= kSmallFileSize)
    ++m_statsPiece.smallFiles;
  else if (size > kMediumFileSize)
    ++m_statsPiece.largeFiles;
  else
    ++m_statsPiece.mediumFiles;
  AddProcessedBytes(size);
}

void YPiecesManager::CountUnchangedFile(uint64_t size) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  IncrementFileCount();
  AddSkippedBytes(size);
  ++m_statsPiece.unchangedFiles;
  CountFileSize(size);
}

void YPiecesManager::CountChangedFile(uint64_t size) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  IncrementFileCount();
  CountFileSize(size);
}

void YPiecesManager::CountNewFile(uint64_t size) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  IncrementFileCount();
  ++m_statsPiece.newFiles;
  CountFileSize(size);
}

void YPiecesManager::SignalEndOfPieces() {
  m_endOfPieces = true;
  m_store.SetComplete(true, false);
}
