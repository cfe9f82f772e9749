// The commit protocol, the server's acknowledgements, the end of the data
// and the watchdog of the pieces backup manager.
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"

#include <typeinfo>
#include <utility>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/database/y_vam_database_procedures.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_raise.h"
#include "sup++/core/y_variable_structure_parser.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/pieces/y_pieces_backup_manager.cpp";

TQ::YString Decimal(uint64_t value) { return TQ::YUtil::NumberToString(value); }

// The folder of the index's file, without its trailing separator.
TQ::YString Folder(const TQ::YString& path) {
  // For example, "D:\index\files.db" becomes "D:\index".
  return TQ::YUtil::RemoveTrailingSlash(TQ::YUtil::RemoveFileFromPath(path, "\\"));
}

}  // namespace

YPiecesBackupManager::YPiecesBackupManager()
    : YPiecesManager("YPiecesBackupManager"),
      m_watchdog([this] { WatchdogCheck(); }, WATCHDOG_INTERVAL_MS, "Watchdog Thread", true) {}

YPiecesBackupManager::~YPiecesBackupManager() {
  // Stopped first, because its thread calls WatchdogCheck on this object and must not do so while
  // the members go away.
  m_watchdog.Stop();
  m_fileKeyCache.clear();
}

void YPiecesBackupManager::Trace(uint32_t level, const TQ::YString& text) const {
  if (!TQ::ClassTraceOn(level)) return;
  // typeid of *this names the most derived class, so a subclass traces under its own name.
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

// Turns a missing context or index into status 36, so callers can use the reference without a null
// test.
YVamDatabase& YPiecesBackupManager::FileIndex() {
  if (!m_objectContext || !m_objectContext->m_fileIndex)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YPiecesBackupManager::FileIndex", "The object context has no file index",
                   VamDriver());
  return *m_objectContext->m_fileIndex;
}

const YObjectContext& YPiecesBackupManager::Context() {
  // A null m_objectContext also casts to null, so one test covers both a missing context and one
  // of another type.
  const auto* context = dynamic_cast<const YObjectContext*>(m_objectContext);
  if (!context)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YPiecesBackupManager::Context", "The manager has no object context",
                   VamDriver());
  return *context;
}

YVamDatabase::YCommitRecord YPiecesBackupManager::ReadCommitRecord() {
  YVamDatabase::YCommitRecord record;
  // The ids are preset and the result of Find is not tested, so callers get defined ids even when
  // no commit record is stored.
  record.lastValidServerSequenceId = kNoSequenceId;
  record.lastValidClientSequenceId = kNoSequenceId;
  FileIndex().Find(record);
  return record;
}

void YPiecesBackupManager::QueueMovedWarning() {
  YVamDatabase& index = FileIndex();
  if (!index.IsDatabasePathMoved() || !m_objectContext->m_jobContext) return;
  m_objectContext->m_jobContext->m_warningQueue.AddDatabaseMovedWarning(
      Folder(index.GetDatabasePath()));
}

uint64_t YPiecesBackupManager::HeaderSequenceCounter() {
  return m_objectContext ? m_objectContext->m_headerManager.GetNextSequenceId() : 0;
}

// --- commit protocol ---

TQ::YGuid YPiecesBackupManager::Initialize(YObjectContextBase* context,
                                           const TQ::YGuid& serverCommitId) {
  // The base call comes first, because FileIndex below raises when there is no object context.
  YPiecesManager::Initialize(context);
  const uint32_t entryCount =
      context->GetObjectOptionNumber("Pieces", "EntryCount", kDefaultEntryCount);
  const uint32_t maxMemory =
      context->GetObjectOptionNumber("Pieces", "MaxMemory", kDefaultMaxMemory);
  m_store.SetCapacity(entryCount, maxMemory);
  Trace(VAM_PIECESM, "Initializing pieces backup manager with entry count " + Decimal(entryCount) +
                         " max memory size " + Decimal(maxMemory));
  YVamDatabase& index = FileIndex();
  YVamDatabase::YCommitRecord record = ReadCommitRecord();
  m_statsPiece.fileIndexSize = index.GetDatabaseSize();
  // The index is trusted only if the server sent an id, the id equals the stored one and the
  // stored client sequence id is not 0. In the other cases the method returns a null id, and the
  // first Commit has to establish the pair.
  const bool match = !serverCommitId.IsNull() && record.lastValidClientSequenceId != 0 &&
                     serverCommitId == record.commitId;
  if (match) {
    Trace(VAM_PIECESM,
          "Client commit id matches " + serverCommitId.GetString() + " " + record.ToString());
    Trace(VAM_PIECESM, "  Server sequenceId " + Decimal(record.lastValidServerSequenceId));
    Trace(VAM_PIECESM, "  Client sequenceId " + Decimal(record.lastValidClientSequenceId));
    // Differing ids mean the data ended at a point the client never committed. With client id 40
    // and server id 55, the records from 40 upwards are removed, the server id goes back to 40 and
    // the difference is gone for the next open.
    if (record.lastValidClientSequenceId != record.lastValidServerSequenceId) {
      Trace(CRITICAL,
            "Last backup did not finish properly, cleaning all sequences above or equal to " +
                Decimal(record.lastValidClientSequenceId) + " server sequence id was " +
                Decimal(record.lastValidServerSequenceId));
      YVamDatabaseProcedures::RemoveFileWhereSequenceId(&Context(),
                                                        record.lastValidClientSequenceId);
      record.lastValidServerSequenceId = record.lastValidClientSequenceId;
      index.Add(record);
    }
    // Numbering goes on from the committed id, so sequence ids keep rising across backups.
    context->m_headerManager.SetNextSequenceId(record.lastValidClientSequenceId);
    // Set before the wake, so that a thread in WaitForCommit finds the flag when it tests again.
    m_commitEstablished = true;
    m_store.WakeWaiters();
    QueueMovedWarning();
    return record.commitId;
  }
  // An index without a commit id gets a new one and keeps its records. One with a different id
  // describes another state than the server's, so its records are removed.
  if (record.commitId.IsNull()) {
    YVamDatabase::YCommitRecord fresh;
    fresh.commitId.Create(0, 0);
    Trace(VAM_PIECESM, "Initializing server commit id " + fresh.commitId.GetString());
    index.Add(fresh);
  } else {
    Trace(CRITICAL, "Client commit id does not match " + serverCommitId.GetString() + " " +
                        record.ToString() + " removing all records");
    YVamDatabaseProcedures::RemoveAllRecords(&Context());
  }
  // Makes WaitForCommit block until Commit arrives, and makes that Commit take the transition
  // branch.
  m_commitEstablished = false;
  return TQ::YGuid();
}

void YPiecesBackupManager::WaitForCommit() {
  for (;;) {
    // Tested before m_lock is taken in each round, so a cancelled job leaves the loop by the error
    // raised here and holds no lock then.
    if (m_objectContext) m_objectContext->CheckCancel();
    TQ::YMutex::YLock lock = m_lock.Lock();
    if (m_commitEstablished) return;
    // The commit wakes it at once; the bound keeps the cancel checks.
    m_store.WaitForFree(lock, COMMIT_POLL_MS);
  }
}

void YPiecesBackupManager::Commit(const TQ::YGuid& commitId, uint64_t sequenceId) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  Trace(VAM_PIECESM, "Client commit request for sequence id " + Decimal(sequenceId));
  YVamDatabase& index = FileIndex();
  // Read first and then changed, so a commit outside the transition keeps the stored server
  // sequence id.
  YVamDatabase::YCommitRecord record = ReadCommitRecord();
  record.commitId = commitId;
  m_statsPiece.fileIndexSize = index.GetDatabaseSize();
  // Kept whole: ids run on across backups, and a cut id would make the
  // next open drop valid records.
  if (sequenceId != 0) record.lastValidClientSequenceId = sequenceId;
  // True for the first commit after Initialize found no match. Both ids then become 1 whatever
  // sequenceId was passed, so a request with 57 also stores 1 and 1.
  const bool transition = !m_commitEstablished;
  if (transition) {
    Trace(VAM_PIECESM,
          "Transition state detected, setting client and server commit id to header sequence "
          "id 1");
    record.lastValidClientSequenceId = 1;
    record.lastValidServerSequenceId = 1;
  }
  // Stored before the waiters are released below, so nobody goes on before the new commit id is in
  // the index.
  index.Add(record);
  if (transition) {
    // Records the server put back before this commit keep the older time.
    const uint64_t time = NewSessionTime();
    Trace(VAM_PIECESM, "Updating commit time to " + Decimal(time));
    m_commitEstablished = true;
    m_store.WakeWaiters();
    QueueMovedWarning();
  }
  // A commit after the end of the data covers the removals reported with it.
  if (m_store.IsComplete()) index.HoldRemoves(false);
  YVamDatabaseProcedures::SyncDatabase(&Context());
}

// Changes only the server's id. The client's id follows with its own Commit, and Initialize takes
// a difference between the two as a backup that did not finish. EndOfData, RecordFinalSequenceId
// and Finalize call this with m_lock already held, so the mutex has to allow a second lock by the
// same thread.
void YPiecesBackupManager::SetFinalServerSequenceId(uint64_t sequenceId) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  Trace(VAM_PIECESM, "Setting final server sequence id " + Decimal(sequenceId));
  YVamDatabase::YCommitRecord record = ReadCommitRecord();
  record.lastValidServerSequenceId = sequenceId;
  FileIndex().Add(record);
}

void YPiecesBackupManager::EndOfData(const TQ::YError& status) {
  // Read before m_lock is taken, so the header manager is not called under it.
  const uint64_t counter = HeaderSequenceCounter();
  TQ::YMutex::YLock lock = m_lock.Lock();
  // The waiters must wake with status even when the index cannot record
  // the final id.
  try {
    SetFinalServerSequenceId(counter);
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to record the final sequence id: " + error.GetSummary());
  }
  YPiecesManager::EndOfData(status);
}

// Records the id as EndOfData does, but an index error reaches the caller and the end of the data
// is not signalled.
void YPiecesBackupManager::RecordFinalSequenceId() {
  const uint64_t counter = HeaderSequenceCounter();
  TQ::YMutex::YLock lock = m_lock.Lock();
  SetFinalServerSequenceId(counter);
}

// --- acknowledgements ---

void YPiecesBackupManager::SendPieces(TQ::YCommandBuffer<_tagSVC_VAM_SEND_PIECES>& request) {
  // Held for the whole request, so Flush and the producers see the answers and the database ids of
  // one request together.
  TQ::YMutex::YLock lock = m_lock.Lock();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(request.GetCommand());
  const uint32_t length = request.GetCommandLength();
  // Without this test the unsigned length passed to the parser below would wrap to a huge value.
  if (length < VAM_SEND_PIECES_LENGTH)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YPiecesBackupManager::SendPieces", "Command shorter than its header",
                   VamDriver());
  // The whole list is checked before anything is applied.
  TQ::YVariableStructureParser pieces(offsetof(_tagVAM_PIECE_HDR, size),
                                      bytes + VAM_SEND_PIECES_LENGTH,
                                      length - VAM_SEND_PIECES_LENGTH, false);
  while (const _tagVAM_PIECE_HDR* piece = pieces.GetNext<const _tagVAM_PIECE_HDR>()) {
    // The later passes read the flags, the group and the database id, so a piece must cover its
    // whole header.
    if (piece->size < sizeof(_tagVAM_PIECE_HDR))
      TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                     "YPiecesBackupManager::SendPieces", "Piece shorter than its header",
                     VamDriver());
  }
  // The parser keeps its place, so each pass over the list has to start from the beginning again.
  pieces.ResetIndex();
  m_store.ProcessSkipList(pieces);
  pieces.ResetIndex();
  while (const _tagVAM_PIECE_HDR* piece = pieces.GetNext<const _tagVAM_PIECE_HDR>()) {
    if (!(piece->flags & VAM_PIECE_FLAG_DATABASE_ID)) continue;
    const uint32_t group = piece->groupId;
    const uint32_t databaseId = piece->databaseId;
    const auto cached = m_fileKeyCache.find(group);
    if (cached == m_fileKeyCache.end()) {
      // A group without a cached path cannot be matched to a file, so its id is dropped and the
      // loop goes on. For kXmlGroup this is expected and traced at a lower level.
      if (group != kXmlGroup)
        Trace(CRITICAL,
              "Non-fatal: group id not found in cache. Agent DB<>KTS DB id will be out of sync.  "
              "GroupId: " +
                  Decimal(group) + " KTS supplied database_id: " + Decimal(databaseId));
      else
        Trace(VAM_PIECES,
              "Ignoring NULLID group id lookup in cache (xml object), KTS supplied database_id: " +
                  Decimal(databaseId));
      continue;
    }
    const TQ::YString path = cached->second;
    YVamDatabase& index = FileIndex();
    YVamDatabase::YFileRecord record;
    // The cache and the index should agree on a path. If the record is gone, the request fails
    // here, and the cache entry stays.
    if (!index.Find(path, record)) {
      Trace(CRITICAL,
            "File not found in file store " + PieceHeaderToString(piece) + " key: " + path);
      TQ::YRaise(CRITICAL, STATUS_FILE_NOT_IN_STORE, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YPiecesBackupManager::SendPieces", VamDriver());
    }
    record.databaseId = databaseId;
    Trace(VAM_PIECESM, "Setting file database id " + path + " " + Decimal(databaseId));
    index.Update(record);
    Trace(VAM_PIECES, "SendPieces: fileKeyCache: evict: " + Decimal(group) + "; databaseId=" +
                          Decimal(databaseId) + ", evict " + Decimal(cached->first) + "; " + path);
    // Erased only after the id is in the index, so an empty cache tells Flush that no id is
    // outstanding. The trace above still reads the entry and must come before.
    m_fileKeyCache.erase(cached);
  }
  // The answers can make held data pieces fit (a waiting GET_PIECES) and
  // empty the cache (a waiting Flush); neither shows in the store's lists.
  m_store.WakeWaiters();
  // The reply is just the command header. The pieces lie in this buffer, so nothing may read them
  // after the resize.
  request.Resize(sizeof(_tagSYSCMD_HDR));
}

size_t YPiecesBackupManager::GetFileKeyCacheSize() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_fileKeyCache.size();
}

// --- end of data ---

void YPiecesBackupManager::Flush() {
  {
    // Tested and waited for under the store's lock, so that the last take
    // or answer cannot fall between the test and the wait.
    TQ::YMutex::YLock lock = m_lock.Lock();
    // The two waits are in the order of the traffic: the stored pieces have to leave first, then
    // the server's database ids for new files empty the cache. An abort ends both loops, and the
    // test after the block turns it into status 66.
    while (m_store.GetUsedCount() != 0 && !m_store.IsAborted())
      m_store.WaitForFree(lock, TQ::YQUEUE_WAIT_MS);
    while (!m_fileKeyCache.empty() && !m_store.IsAborted())
      m_store.WaitForFree(lock, TQ::YQUEUE_WAIT_MS);
  }
  if (m_store.IsAborted())
    TQ::YRaiseInfo(CRITICAL, 66, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YPiecesBackupManager::Flush", "Pieces queue was cancelled during flush",
                   VamDriver());
  // Runs after the block has released m_lock and only when both waits ended without an abort.
  YVamDatabaseProcedures::SyncDatabase(&Context());
}

void YPiecesBackupManager::Finalize(uint64_t sequenceId) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  SetFinalServerSequenceId(sequenceId);
  // Done before the statistics are brought up to date, so what this step adds to the counters is
  // in the final piece.
  YVamDatabaseProcedures::ProcessRemovedFiles(&Context(), m_sessionTime);
  UpdateStatistics(true);
  AddPiece(nullptr, &m_statsPiece.header);
  // Comes last, so the store is not marked complete before the statistics piece is in it.
  m_store.SetComplete(true, false);
}

void YPiecesBackupManager::UpdateStatistics(bool final) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  // The base values are always updated; the journal fields below are added only when the job
  // context is a YJobContext and otherwise stay as they are.
  YPiecesManager::UpdateStatistics(final);
  auto* job = m_objectContext ? dynamic_cast<YJobContext*>(m_objectContext->m_jobContext) : nullptr;
  if (!job) return;
  TQ::YString volume;
  std::pair<int64_t, int64_t> values(0, 0);
  int64_t value = 0;
  job->GetUsnStats(volume, values, value);
  // The field's size bounds the copy of the volume name, which may be longer than the field.
  Utf8ncpy(m_statsPiece.journalVolume, volume.c_str(), sizeof m_statsPiece.journalVolume);
  m_statsPiece.journalFirst = values.first;
  m_statsPiece.journalSecond = values.second;
  m_statsPiece.journalValue = value;
}

void YPiecesBackupManager::WatchdogCheck() {
  // The path is checked before m_lock is taken, so a slow disk does not hold up the threads that
  // add and take pieces. An empty result means there is nothing to report.
  const TQ::YString moved = FileIndex().CheckDatabasePath(false);
  if (moved.empty()) return;
  TQ::YMutex::YLock lock = m_lock.Lock();
  if (m_objectContext->m_jobContext)
    m_objectContext->m_jobContext->m_warningQueue.AddDatabaseMovedWarning(Folder(moved));
}
