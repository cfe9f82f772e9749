// The restore of a database's files: a partial file of a differential
// restore is opened where it lies and gets the received data written at
// its saved ranges; a relocating restore passes folders over. Every other
// file takes the inherited way.
#include <algorithm>
#include <mutex>
#include <string>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_partial_restore.cpp";
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kEncrypted = 0x4000;
constexpr uint32_t kOpenExistingForUpdate = 0x80F;  // read and write, others too
constexpr uint32_t kDataStream = 1;

// Gives null when the object's context is not the SQL one; the restore methods then hand the call
// to the inherited method.
YSqlObjectContext* SqlContextOf(IFileRestore::Context& context) {
  return dynamic_cast<YSqlObjectContext*>(context->GetObjectContext());
}

// Accepts null and answers false for it, so callers may ask before they test the context.
bool IsRelocating(const YSqlObjectContext* sql) {
  return sql && (sql->destinationType == YSqlObjectContext::MOVE ||
                 sql->destinationType == YSqlObjectContext::MOVE_RENAME ||
                 sql->destinationType == YSqlObjectContext::FILE_SYSTEM);
}

// Both handles are asked because a partial file is opened through m_plainFile; a look at
// m_backupFile alone would take it for a folder that was passed over.
bool NeitherFileOpen(IFileRestore::Context& context) {
  return !context->m_backupFile.IsOpen() && !context->m_plainFile.IsOpen();
}

// A relocating restore's folder has no file open when its streams come.
bool IsSkippedFolderStream(const YSqlObjectContext* sql, IFileRestore::Context& context,
                           const _tagVAM_PIECE_HDR* piece) {
  return IsRelocating(sql) && piece->dataType == VAM_DATA_TYPE_WINDOWS_WIN32_STREAM &&
         NeitherFileOpen(context);
}

// Takes partialFilesLock itself. The mutex is not recursive, so a caller that already holds it
// must search the map directly, as RestoreFileData does.
bool IsPartialFile(YSqlObjectContext& sql, const TQ::YString& path) {
  std::lock_guard<std::mutex> lock(sql.partialFilesLock);
  return sql.partialFiles.count(TQ::YUtil::Lowerify(path)) != 0;
}

const unsigned char* DataOf(const _tagVAM_PIECE_HDR* piece) {
  return reinterpret_cast<const unsigned char*>(piece) + VAM_PIECE_DATA_DATA_SIZE;
}

// The caller passes its own line and function name, so the error points to the place that refused
// and not to this helper.
[[noreturn]] void Raise36(uint32_t line, const char* function, const std::string& info) {
  TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, line, kSource, function, info.c_str(),
                 VamDriver());
}

}  // namespace

bool YSqlObject::IsDifferentialRestore(YSqlObjectContext& sql) {
  // The object asks for its context by shared pointer; this one does not own.
  return VssMgr(Context(Context(), &sql)).GetSnapMode() == YVssManager::SNAP_MODE_DIFFERENTIAL;
}

// Opens the target and, for a partial file, prepares what the data methods rely on: m_plainFile
// open, m_targetPath set and currentRange at the end of the list. For a partial file
// RestoreFileDataEnd makes this call when the file's metadata end; the stream's begin, its data
// and the close come after it.
void YSqlObject::RestoreFileOpen(IFileRestore::Context& context, const TQ::YString& path,
                                 YVamHeader& header) {
  YSqlObjectContext* sql = SqlContextOf(context);
  if (!sql) return YVssObject::RestoreFileOpen(context, path, header);
  const uint32_t attributes = header.GetFileAttributesW();
  // Returning with nothing opened is what marks the folder later: IsSkippedFolderStream and
  // RestoreFileClose recognise it by both handles being closed. The test stands before the mode
  // checks, so it holds for differential and other restores alike.
  if (IsRelocating(sql) && (attributes & kDirectory)) return;
  if (!IsDifferentialRestore(*sql)) {
    Trace(SQL, "Restoring in non-differential mode " + path + " normally");
    return YVssObject::RestoreFileOpen(context, path, header);
  }
  if (!IsPartialFile(*sql, path)) {
    Trace(SQL, "Restoring non-differenced file " + path + " normally");
    return YVssObject::RestoreFileOpen(context, path, header);
  }
  try {
    // Tested before the open, as is the path below, so a file that is refused is not touched on
    // disk.
    if (attributes & (kDirectory | kEncrypted))
      Raise36(__LINE__, "YSqlObject::RestoreFileOpen",
              "Cannot restore differential directories or encrypted files");
    CheckPartialFilePath(context, path);
    context->m_plainFile.Open(path, kOpenExistingForUpdate);
    if (context->m_plainFile.IsOpen()) {
      Trace(SQL, "File is open for differential restore at path " + path);
      // RestoreFileDataBegin, RestoreFileData and RestoreFileClose find the file's ranges through
      // m_targetPath, so it has to be set before the first data arrive.
      context->m_targetPath = path;
    } else {
      Trace(SQL, "File is NOT open for differential restore at path " + path);
    }
    // Data before the stream's begin land nowhere.
    std::lock_guard<std::mutex> lock(sql->partialFilesLock);
    const auto found = sql->partialFiles.find(TQ::YUtil::Lowerify(path));
    if (found != sql->partialFiles.end()) sql->currentRange = found->second.end();
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Failed to open file path " + path +
                        " for with differential restore semantics. " + error.GetSummary());
    throw;
  }
}

// Raises unless both checks accept the path. The two checkers are made on first use and kept in
// the context for later calls.
void YSqlObject::CheckPartialFilePath(IFileRestore::Context& context, const TQ::YString& path) {
  // The file is opened here, not through the inherited metadata end, so
  // the restore's place is asked here; the open itself follows no link.
  if (!context->m_confinement) {
    context->m_confinement = context->m_restoreManager->MakeConfinement();
    context->m_refusal = context->m_restoreManager->MakeRefusal();
  }
  // The two checks answer in opposite ways: the confinement returns a reason when it objects and
  // null when it agrees, while the refusal returns false when it objects. A missing refusal object
  // counts as no objection.
  const char* why = context->m_confinement->Check(path, false);
  if (!why && context->m_refusal && !context->m_refusal->Check(path, false))
    why = "a place no restored file may be written to";
  if (!why) return;
  context->m_refusedPath = true;
  Raise36(__LINE__, "YSqlObject::RestoreFileOpen", "Refusing to restore " + path + ": " + why);
}

// Starts a stream of a partial file by putting the write cursor on its first range. Nothing is
// written here, and the file must already have been opened by RestoreFileOpen.
void YSqlObject::RestoreFileDataBegin(IFileRestore::Context& context,
                                      const _tagVAM_PIECE_HDR* piece) {
  YSqlObjectContext* sql = SqlContextOf(context);
  if (!sql) return YVssObject::RestoreFileDataBegin(context, piece);
  if (IsSkippedFolderStream(sql, context, piece)) return Trace(SQL, "Skipping DataBegin");
  if (!IsDifferentialRestore(*sql)) {
    Trace(SQL, "SqlObject::RestoreFileDataBegin, Not differential mode, restoring files normally");
    return YVssObject::RestoreFileDataBegin(context, piece);
  }
  if (piece->dataType != VAM_DATA_TYPE_WINDOWS_WIN32_STREAM) {
    Trace(SQL, "SqlObject::RestoreFileDataBegin, Not windows file type, restoring normally");
    return YVssObject::RestoreFileDataBegin(context, piece);
  }
  {
    std::lock_guard<std::mutex> lock(sql->partialFilesLock);
    const auto found = sql->partialFiles.find(TQ::YUtil::Lowerify(context->m_targetPath));
    if (found != sql->partialFiles.end()) {
      // The cursor is an iterator into the map's own list, so it outlives the lock as long as the
      // entry stays in place. m_streamWritten goes back to zero with it, since it counts the bytes
      // taken from this begin on.
      sql->currentRange = found->second.begin();
      context->m_streamWritten = 0;
      return;
    }
  }
  Trace(SQL, "SqlObject::RestoreFileDataBegin, " + context->m_targetPath +
                 " is not a differenced file. Restoring normally");
  YVssObject::RestoreFileDataBegin(context, piece);
}

// Writes one piece of received data into the file's ranges. The stream carries the bytes of the
// ranges end to end, so the place of a byte on disk follows from how many came before it;
// currentRange and m_streamWritten carry that position from one piece to the next.
void YSqlObject::RestoreFileData(IFileRestore::Context& context, const _tagVAM_PIECE_HDR* piece) {
  YSqlObjectContext* sql = SqlContextOf(context);
  if (!sql) return YVssObject::RestoreFileData(context, piece);
  if (IsSkippedFolderStream(sql, context, piece)) return Trace(SQL, "Skipping DataData");
  if (!IsDifferentialRestore(*sql)) {
    Trace(SQL, "SqlObject::RestorefileDataData, not differential mode, restoring data normally");
    return YVssObject::RestoreFileData(context, piece);
  }
  if (piece->dataType != VAM_DATA_TYPE_WINDOWS_WIN32_STREAM) {
    Trace(SQL, "SqlObject::RestoreFileDataData, Not windows file type, restoring normally");
    return YVssObject::RestoreFileData(context, piece);
  }
  if (piece->streamType != kDataStream) {
    Trace(SQL, "SqlObject::RestoreFileDataData, Not the data stream, restoring normally");
    return YVssObject::RestoreFileData(context, piece);
  }
  const TQ::YString& path = context->m_targetPath;
  // Held until the piece is written, because the loop changes the ranges in place and moves the
  // cursor they share.
  std::unique_lock<std::mutex> lock(sql->partialFilesLock);
  const auto found = sql->partialFiles.find(TQ::YUtil::Lowerify(path));
  if (found == sql->partialFiles.end()) {
    // Released first, so that the inherited write does not run under the lock.
    lock.unlock();
    Trace(SQL, "SqlObject::RestoreFileDataData, " + path +
                   " is not a differenced file. Restoring normally");
    return YVssObject::RestoreFileData(context, piece);
  }
  Trace(SQL, "SqlObject::RestorefileDataData " + path + " restoring as differenced file");
  const uint32_t cData = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece)->cData;
  const unsigned char* data = DataOf(piece);
  uint64_t left = cData;
  if (piece->flags & VAM_PIECE_FLAG_DUPLICATE) {
    // Data sent again go only where they continue what the ranges took; a
    // repeat written into the next range would overwrite good data.
    const uint64_t offset = piece->offset;
    const uint64_t taken = context->m_streamWritten;
    // A repeat that starts beyond the bytes taken would leave a gap in the sequence, and the bytes
    // after it would land in the wrong place.
    if (offset > taken)
      Raise36(__LINE__, "YSqlObject::RestoreFileData",
              "Duplicate data at offset " + std::to_string(offset) + " past the " +
                  std::to_string(taken) + " bytes written");
    // With 100 bytes taken, a repeat of 40 bytes at offset 60 ends at 100 and is dropped whole.
    // One of 50 bytes at offset 60 ends at 110, so its first 40 bytes are skipped and 10 are
    // written.
    if (offset + left <= taken) return;
    data += taken - offset;
    left -= taken - offset;
  }
  context->m_streamWritten += left;
  YSqlObjectContext::Ranges& ranges = found->second;
  // With the ranges (4096, 8192) and (65536, 4096), a piece of 10000 bytes puts 8192 at 4096 and
  // 1808 at 65536. The second range is then (67344, 2288), and the next piece continues there. A
  // cursor left at the end by RestoreFileOpen writes nothing.
  while (left > 0 && sql->currentRange != ranges.end()) {
    YSqlObjectContext::Range& range = *sql->currentRange;
    // Compared in 64 bits, as a range may be longer than 32 bits can say. The result is at most
    // left, which came from a 32-bit count, so the cast loses nothing.
    const uint32_t n = uint32_t(std::min<uint64_t>(left, range.second));
    if (TQ::ClassTraceOn(SQL))
      Trace(SQL, "Writing " + std::to_string(n) + "Bytes at " + std::to_string(range.first) +
                     " to differenced file " + std::to_string(uint64_t(context->m_plainFile)));
    context->m_plainFile.Write(range.first, n, data);
    data += n;
    left -= n;
    range.first += n;
    range.second -= n;
    // A range of length zero gives n = 0 and is stepped over here, so it cannot stall the loop.
    if (range.second == 0) ++sql->currentRange;
  }
}

// For a partial file, the end of the VAM_DATA_TYPE_FILE piece is the moment the file is opened;
// the ends of its other pieces do nothing. Files of other kinds go on to the inherited method.
void YSqlObject::RestoreFileDataEnd(IFileRestore::Context& context,
                                    const _tagVAM_PIECE_HDR* piece) {
  YSqlObjectContext* sql = SqlContextOf(context);
  YVamHeader& header = context->m_fileMetadataHeader;
  if (!sql || header.Size() == 0) return YVssObject::RestoreFileDataEnd(context, piece);
  // Runs before the path and attributes are read from the header. An empty header has neither and
  // was passed on above.
  header.CheckWords();
  const TQ::YString path = header.GetFilePath(0);
  Trace(SQL, "Sql Data End for " + path);
  if (IsRelocating(sql) && (header.GetFileAttributesW() & kDirectory)) {
    Trace(SQL, "Skipping DataEnd for " + path);
    return;
  }
  if (!IsDifferentialRestore(*sql) || !IsPartialFile(*sql, path))
    return YVssObject::RestoreFileDataEnd(context, piece);
  // A partial file keeps its attributes, times and links as they are on
  // disk: only its ranges change.
  if (piece->dataType != VAM_DATA_TYPE_FILE) return;
  ProcessFileRenameOperations(context, header);
  // The path is read from the header again because the rename step was given that header, and the
  // copy taken earlier may no longer match it.
  RestoreFileOpen(context, header.GetFilePath(0), header);
}

void YSqlObject::RestoreFileClose(IFileRestore::Context& context) {
  YSqlObjectContext* sql = SqlContextOf(context);
  if (!sql) return YVssObject::RestoreFileClose(context);
  // A folder that was passed over has no handle to close, yet it adds to the file count just as a
  // partial file does below.
  if (IsRelocating(sql) && NeitherFileOpen(context)) {
    Trace(SQL, "Skipping group end");
    context->GetObjectContext()->m_piecesManager->IncrementFileCount();
    return;
  }
  // Closes m_plainFile, the handle RestoreFileOpen used, and leaves out the inherited close, so
  // the file count has to be raised here.
  if (IsDifferentialRestore(*sql) && IsPartialFile(*sql, context->m_targetPath)) {
    StreamTrace(SQL, context, "Closing file " + context->m_fileMetadataHeader.GetFilePath(0));
    context->m_plainFile.Close();
    context->GetObjectContext()->m_piecesManager->IncrementFileCount();
    return;
  }
  YVssObject::RestoreFileClose(context);
}
