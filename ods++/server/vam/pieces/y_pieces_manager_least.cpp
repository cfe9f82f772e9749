/*
 * Decides whether a backup object's file is new or already taken, and closes the object's piece
 * stream. Initialize binds the context and sizes the store, ProcessFile records paths as files
 * arrive, and Finalize queues the last statistics. ProcessFile and CheckFileInSession share the
 * path set under m_lock.
 */
#include "ods++/server/vam/pieces/y_pieces_manager_least.h"

#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

constexpr uint32_t kDefaultEntryCount = 50;
constexpr uint32_t kDefaultMaxMemory = 157286400;

}  // namespace

void YPiecesBackupManager::Initialize(TQ::YGuid& result, YObjectContextBase* context,
                                      const TQ::YGuid& serverGuid) {
  YPiecesManager::Initialize(context);
  m_serverGuid = serverGuid;
  const uint32_t entryCount =
      context->GetObjectOptionNumber("Pieces", "EntryCount", kDefaultEntryCount);
  const uint32_t maxMemory =
      context->GetObjectOptionNumber("Pieces", "MaxMemory", kDefaultMaxMemory);
  m_store.SetCapacity(entryCount, maxMemory);
  if (TQ::ClassTraceOn(VAM_PIECESM))
    Msg(VAM_PIECESM,
        "YPiecesBackupManager Initializing pieces backup manager with entry count %s "
        "max memory size %s",
        TQ::YUtil::NumberToString(entryCount).c_str(),
        TQ::YUtil::NumberToString(maxMemory).c_str());
  result = TQ::YGuid();
}

void YPiecesBackupManager::WaitForCommit() {
  // Before Initialize there is no context, so this returns at once.
  if (m_objectContext) m_objectContext->CheckCancel();
}

void YPiecesBackupManager::Finalize(uint64_t sequenceId) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_finalSequenceId = sequenceId;
  UpdateStatistics(true);
  // The store copies the piece, so the statistics must be final by now, and it must be queued
  // before the store is complete.
  AddPiece(nullptr, &m_statsPiece.header);
  m_store.SetComplete(true, false);
  // Set last: a reader without the lock that sees true also finds the sequence id.
  m_finalized = true;
}

uint32_t YPiecesBackupManager::ProcessFile(const std::shared_ptr<YHeaderGroupContext>& context,
                                           const YVamHeader& header, uint64_t sequenceId) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // A repeated path leaves before the counters, so it is counted once.
  if (!m_sessionPaths.insert(header.GetFilePath(0)).second) return 3;
  CountNewFile(header.GetFileSize());
  return 1;
}

uint32_t YPiecesBackupManager::CheckFileInSession(const TQ::YString& path) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // Only looks up; asking never marks a path as taken.
  return m_sessionPaths.count(path) ? 3 : 4;
}
