// The pieces backup manager's file decisions, failed files, the object XML
// record and the server's re-population of the file index.
#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/header/piece/y_vam_header_util.h"
#include "ods++/server/vam/header/y_header_group_context.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "sup++/codec/y_md5.h"
#include "sup++/codec/y_sha1.h"
#include "sup++/core/y_raise.h"
#include "sup++/thread/y_cycle_timer.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_display.h"
#include "sup++/win/class_trace.h"
#include "sup/text/unicode.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/pieces/y_pieces_backup_decisions.cpp";

TQ::YString Decimal(uint64_t value) { return TQ::YUtil::NumberToString(value); }

// The records of a re-population command: NUL-terminated strings that must
// end inside the command.
class RecordReader {
 public:
  // The place begins behind the fixed part of the command. The length test establishes m_at <=
  // m_length, String and Bytes preserve it, and the unsigned differences m_length - m_at rely on
  // it. The reader keeps and returns pointers into the command, which must therefore outlive both
  // the reader and its strings.
  RecordReader(const uint8_t* bytes, uint32_t length, const char* function)
      : m_bytes(bytes),
        m_length(length),
        m_at(VAM_BACKUP_ADD_RECORDS_LENGTH),
        m_function(function) {
    if (length < VAM_BACKUP_ADD_RECORDS_LENGTH) Breach(__LINE__, "Command shorter than its header");
  }

  bool AtEnd() const { return m_at >= m_length; }
  // The list's end: the command's end or a 0 where a record would begin.
  bool AtListEnd() const { return AtEnd() || m_bytes[m_at] == 0; }
  // The string at the current place, which then moves past its NUL.
  const char* String() {
    if (AtEnd()) Breach(__LINE__, "Record string past the command");
    const void* nul = std::memchr(m_bytes + m_at, 0, m_length - m_at);
    if (!nul) Breach(__LINE__, "Record string past the command");
    const char* text = reinterpret_cast<const char*>(m_bytes + m_at);
    // With the place at 60 and the NUL at 64 the new place is 65. That may equal m_length, and
    // AtEnd is then true. An empty string still moves the place by one.
    m_at = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - m_bytes) + 1;
    return text;
  }
  // The next count bytes, which the place then passes.
  const uint8_t* Bytes(uint32_t count) {
    // Compared with what is left and not as m_at + count, which could wrap for a huge count read
    // from the command.
    if (count > m_length - m_at) Breach(__LINE__, "Record past the command");
    const uint8_t* bytes = m_bytes + m_at;
    m_at += count;
    return bytes;
  }
  uint32_t Remaining() const { return AtEnd() ? 0 : m_length - m_at; }
  const uint8_t* Here() const { return m_bytes + m_at; }

  [[noreturn]] void Breach(uint32_t line, const char* text) const {
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, line, kSource, m_function, text,
                   VamDriver());
  }

 private:
  const uint8_t* m_bytes;
  uint32_t m_length;
  uint32_t m_at;
  const char* m_function;
};

}  // namespace

// --- file decisions ---

YVamDatabase::YFileRecord YPiecesBackupManager::BuildFileRecord(uint64_t sessionTime,
                                                                uint64_t sequenceId,
                                                                const YVamHeader& header) {
  // The header's own length field decides how many bytes are hashed, so bytes behind it in the
  // buffer cannot change the result.
  const uint32_t length = header.Cast<_tagVAM_FILE_METADATA_BASE>()->headerLength;
  // A length beyond the buffer raises the buffer's range error (36).
  const unsigned char* bytes = header.RawOffset<unsigned char>(0, length);
  YVamDatabase::YFileRecord record;
  // The first path is the key of the record. In ProcessFile the further paths only reach the trace
  // and the multi-path count.
  record.path = header.GetFilePath(0);
  record.backupSessionTime = sessionTime;
  record.sequenceId = sequenceId;
  record.metadataSize = length;
  // No id is known yet: ProcessFile fills in the stored one for a known path, and SendPieces sets
  // it when the server supplies it.
  record.databaseId = 0;
  // The two digests are joined in this order into one string. ProcessFile compares it as a whole,
  // so another order or format would make known files look changed.
  record.metadataHash = TQ::YMd5::Md5(bytes, length) + TQ::YSha1::Sha1(bytes, length);
  return record;
}

// Decides by the first path: no record gives FILE_NEW, a record of this session FILE_IN_SESSION;
// otherwise equal metadata size and hash give FILE_UNCHANGED, and a difference in either gives
// FILE_CHANGED.
uint32_t YPiecesBackupManager::ProcessFile(const std::shared_ptr<YHeaderGroupContext>& context,
                                           const YVamHeader& header, uint64_t sequenceId) {
  if (!m_objectContext)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YPiecesBackupManager::ProcessFile", "The manager has no object context",
                   VamDriver());
  m_objectContext->CheckCancel();
  const uint32_t pathCount = header.GetFilePathCount();
  if (TQ::ClassTraceOn(VAM_PIECESM)) {
    Trace(VAM_PIECESM, "\n\nProcessing file with paths: \n");
    for (uint32_t i = 0; i < pathCount; ++i) Trace(VAM_PIECESM, "  " + header.GetFilePath(i));
  }
  // Built before the lock is taken, so hashing does not hold up other users of m_lock.
  YVamDatabase::YFileRecord record = BuildFileRecord(m_sessionTime, sequenceId, header);
  const uint64_t size = header.GetFileSize();
  // The lookup and the Add or Update after it need one lock; otherwise two calls for the same path
  // could both find nothing and both add it.
  TQ::YMutex::YLock lock = m_lock.Lock();
  YVamDatabase& index = FileIndex();
  YVamDatabase::YFileRecord stored;
  uint32_t result = FILE_NEW;
  if (index.Find(record.path, stored)) {
    const bool sameSession = stored.backupSessionTime == record.backupSessionTime;
    const bool same =
        stored.metadataSize == record.metadataSize && stored.metadataHash == record.metadataHash;
    // The session test comes first, so a path met twice in one session is FILE_IN_SESSION even
    // when its metadata differs the second time.
    result = sameSession ? FILE_IN_SESSION : same ? FILE_UNCHANGED : FILE_CHANGED;
    // Without this the record handed to Update would carry id 0 in place of the id already known.
    record.databaseId = stored.databaseId;
    // Unless object flag 0x20 is set, equal metadata is not enough: the file is treated as
    // changed, with that case's counter and context id.
    if (result == FILE_UNCHANGED && !(m_objectContext->m_object->GetObjectFlags() & 0x20))
      result = FILE_CHANGED;
  }
  switch (result) {
    case FILE_UNCHANGED:
      CountUnchangedFile(size);
      // Even an unchanged file is written back. The record takes this session's time, so a second
      // call for the path returns FILE_IN_SESSION.
      index.Update(record);
      if (pathCount != 1) CountMultiPathFile();
      break;
    case FILE_NEW:
      index.Add(record);
      CountNewFile(size);
      if (pathCount != 1) CountMultiPathFile();
      Trace(VAM_PIECES, "ProcessFile: fileKeyCache: add: " + Decimal(context->GetGroupId()) +
                            " => " + record.path);
      // Remembers the path of the group until SendPieces brings the server's database id for it or
      // SignalFileError drops it. Flush waits for this map to become empty.
      m_fileKeyCache[context->GetGroupId()] = record.path;
      break;
    case FILE_CHANGED:
      index.Update(record);
      CountChangedFile(size);
      if (pathCount != 1) CountMultiPathFile();
      // A known file already has its id, so the context gets it here and no cache entry is needed.
      context->SetDatabaseId(static_cast<uint32_t>(record.databaseId));
      break;
    default:
      break;
  }
  return result;
}

// A path without a record and a path last recorded in another session both give
// FILE_NOT_IN_SESSION.
uint32_t YPiecesBackupManager::CheckFileInSession(const TQ::YString& path) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  YVamDatabase::YFileRecord record;
  return FileIndex().Find(path, record) && record.backupSessionTime == m_sessionTime
             ? FILE_IN_SESSION
             : FILE_NOT_IN_SESSION;
}

void YPiecesBackupManager::SignalFileError(uint32_t groupId, const TQ::YString& path) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  Trace(VAM_PIECES, "File error signal: groupId=" + Decimal(groupId) + ", filePath=" + path);
  const auto cached = m_fileKeyCache.find(groupId);
  if (cached != m_fileKeyCache.end()) {
    Trace(VAM_PIECES,
          "SignalFileError: fileKeyCache: evict: " + Decimal(groupId) + ": " + cached->second);
    m_fileKeyCache.erase(cached);
    m_store.WakeWaiters();  // a Flush may wait for the cache to empty
  }
  // The next backup sends the file again.
  try {
    // A failure to queue the removal is swallowed, so the base class still gets the error signal
    // below.
    FileIndex().QueueRemove(path, false);
  } catch (const TQ::YError&) {
  }
  YPiecesManager::SignalFileError(groupId, path);
}

// Unlike a new file, the object's XML gets no entry in m_fileKeyCache, which is why SendPieces
// treats a missing entry for kXmlGroup as normal.
void YPiecesBackupManager::AddXmlRecord(const std::shared_ptr<YHeaderGroupContext>&,
                                        const TQ::YString& xml, uint64_t sequenceId) {
  YVamDatabase::YXmlRecord record;
  record.doc = xml;
  record.sequenceId = sequenceId;
  record.backupSessionTime = m_sessionTime;
  FileIndex().Add(record);
}

// --- re-population ---

void YPiecesBackupManager::AddFilesByHash(
    TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_HASH>& request) {
  const char* function = "YPiecesBackupManager::AddFilesByHash";
  YVamDatabase& index = FileIndex();
  RecordReader reader(reinterpret_cast<const uint8_t*>(request.GetCommand()),
                      request.GetCommandLength(), function);
  // Only the Commit at the end keeps the inserts, so an early return or a raised error drops the
  // records already read from this request.
  TQ::YSqliteDb::YTransaction transaction(index);
  uint64_t n = 0;
  while (!reader.AtListEnd()) {
    // AtListEnd has just seen a byte other than 0 here, so the size cannot be empty. The four
    // strings after it (two hash parts, path, database id) need the test in the loop.
    const char* size = reader.String();
    const char* fields[4];
    for (const char*& field : fields) {
      field = reader.String();
      if (*field == 0) {
        // An incomplete record: nothing of the request is kept.
        Trace(CRITICAL, "Incomplete file record on re-population, nothing added");
        return;
      }
    }
    const char* path = fields[2];
    // A path that is not valid UTF-8 costs only its own record, whereas an empty field gives up
    // the whole request.
    if (Utf8Valid(path)) {
      YVamDatabase::YFileRecord record;
      record.path = path;
      record.backupSessionTime = m_sessionTime;
      // Counts inserted records from 0; a skipped path uses no number.
      record.sequenceId = n;
      record.metadataSize = TQ::YUtil::StringToNumber<uint64_t>(size);
      record.databaseId = TQ::YUtil::StringToNumber<uint64_t>(fields[3]);
      // Joined without a separator, as BuildFileRecord joins its digests, because ProcessFile
      // compares the strings directly.
      record.metadataHash = TQ::YString(fields[0]) + fields[1];
      index.InsertToDisk(record);
      ++n;
    } else {
      Trace(CRITICAL,
            TQ::YString("Invalid utf8 sequence detected on re-population, skipping ") + path);
    }
  }
  transaction.Commit();
}

void YPiecesBackupManager::AddFilesByMetadata(
    TQ::YCommandBuffer<_tagSVC_VAM_BACKUP_ADD_FILE_METADATA>& request) {
  const char* function = "YPiecesBackupManager::AddFilesByMetadata";
  TQ::YCycleTimer total, loop;
  YVamDatabase& index = FileIndex();
  RecordReader reader(reinterpret_cast<const uint8_t*>(request.GetCommand()),
                      request.GetCommandLength(), function);
  TQ::YSqliteDb::YTransaction transaction(index);
  YVamHeader header("Vam: Re-population header");
  while (!reader.AtListEnd()) {
    try {
      // The fixed layout must be present before its length field is read. The length is then held
      // to at least this layout, and Bytes checks its upper end.
      if (reader.Remaining() < sizeof(_tagVAM_FILE_METADATA_WINDOWS))
        reader.Breach(__LINE__, "File metadata header past the command");
      _tagVAM_FILE_METADATA_BASE base;
      // Copied out because strings of any length can come before a record, so it may lie at an
      // unaligned address.
      std::memcpy(&base, reader.Here(), sizeof base);
      if (base.headerLength < sizeof(_tagVAM_FILE_METADATA_WINDOWS))
        reader.Breach(__LINE__, "File metadata header shorter than its layout");
      // The header and its separator byte.
      const uint8_t* bytes = reader.Bytes(base.headerLength);
      reader.Bytes(1);
      const char* first = reader.String();
      const char* second = reader.String();
      const char* databaseId = reader.String();
      header.CopyAndResize(bytes, base.headerLength);
      YVamDatabase::YFileRecord record;
      // The path comes from the header itself here, not from a string of the record as in
      // AddFilesByHash.
      record.path = header.GetFilePath(0);
      record.backupSessionTime = m_sessionTime;
      record.sequenceId = 1;
      record.metadataSize = base.headerLength;
      record.databaseId = TQ::YUtil::StringToNumber<uint32_t>(databaseId);
      record.metadataHash = TQ::YString(first) + second;
      index.InsertToDisk(record);
    } catch (const TQ::YError& error) {
      Trace(CRITICAL, "Failed to add file " + error.GetSummary());
      // The caller gets the error, unlike the plain return of AddFilesByHash on an incomplete
      // record.
      throw;
    }
  }
  // Marked before the commit, so this timer covers reading and inserting, while the total also
  // includes the commit.
  loop.Mark();
  if (TQ::ClassTraceOn(VAM_FSTORE_PERFORMANCE))
    Msg(VAM_FSTORE_PERFORMANCE, "YPiecesBackupManager AddFilesByMetadata CPU time took %s seconds",
        TQ::YUtil::ConvertToDisplayCount(loop.CumulativeSeconds(), 6).c_str());
  transaction.Commit();
  total.Mark();
  if (TQ::ClassTraceOn(VAM_FSTORE_PERFORMANCE))
    Msg(VAM_FSTORE_PERFORMANCE,
        "YPiecesBackupManager AddFilesByMetadata Total time took %s seconds",
        TQ::YUtil::ConvertToDisplayCount(total.CumulativeSeconds(), 6).c_str());
}
