// The partial files of a differential backup: the changed ranges the
// writer reports after the snapshot, and the files' data streams sent as
// those ranges alone.
#include <cstring>
#include <string>
#include <utility>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_partial_ranges.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/y_file.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_differential_data_reader.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_partial_files.cpp";
constexpr uint32_t kOpenExistingForRead = 13;  // read, others read and write
constexpr uint32_t kDataStream = 1;
constexpr size_t kOneMiB = 1048576;
constexpr uint32_t kRangesReadSize = 65536;  // whole pairs

// Starts at the last byte, so the first byte ends up lowest whatever the host's byte order. For
// the bytes 00 10 00 00 00 00 00 00, six zeros are shifted in first, then 0x10, then 00, which
// gives 0x1000 or 4096.
uint64_t LittleEndian64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The writer's ranges are not touched by the trace when it is off: a text
// may hold millions of them.
void TraceRange(const char* prefix, const TQ::YString& offset, const TQ::YString& length) {
  Msg(SQL, "%s Read offset %s and distance %s", prefix, offset.c_str(), length.c_str());
}

}  // namespace

// Gathers the writer's ranges into the context's partialFiles, where BackupFileData looks them up
// later. The inherited step runs on each path that does not raise: at once when the mode is not
// differential or no writer is bound, otherwise after the ranges are gathered.
void YSqlObject::PostSnap(const Context& context) {
  // Tested here because ProcessOffsetList and ProcessOffsetFile cast by reference, where a wrong
  // type would throw std::bad_cast instead of this error.
  if (!dynamic_cast<YSqlObjectContext*>(context.get()))
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YSqlObject::PostSnap",
                   "SqlObject::PostSnap, failed to cast to sql object context", VamDriver());
  YVssManager& manager = VssMgr(context);
  if (manager.GetSnapMode() != YVssManager::SNAP_MODE_DIFFERENTIAL) {
    Trace(SQL, "SqlObject::PostSnap, Not in differential mode, proceeding normally");
    return YVssObject::PostSnap(context);
  }
  const std::shared_ptr<YWriter> writer = GetWriterNoException(context);
  if (!writer) {
    Trace(SQL, "SqlObject::PostSnap, No bound writer found, proceeding normally");
    return YVssObject::PostSnap(context);
  }
  const std::shared_ptr<YComponent> component =
      writer->FindComponentByFullPath("\\" + MapComponentName(context));
  const uint32_t count = manager.GetPartialFileCount(component);
  for (uint32_t index = 0; index < count; ++index) {
    TQ::YString path, fileName, ranges, metadata;
    manager.GetPartialFileInformation(component, index, path, fileName, ranges, metadata);
    // The writer's text is either the ranges themselves or the path of a file that holds them. A
    // backslash tells the two apart, since a list of numbers has none.
    if (!std::strchr(ranges.c_str(), '\\'))
      ProcessOffsetList(context, path, fileName, ranges, metadata);
    else
      ProcessOffsetFile(context, path, fileName, ranges, metadata);
  }
  YVssObject::PostSnap(context);
}

// Parses the text into a local list and then joins that to the file's entry. The parsing runs
// outside partialFilesLock, so a long text does not hold up other users of the map; the lock is
// taken to create the entry and again to append.
void YSqlObject::ProcessOffsetList(const Context& context, const TQ::YString& path,
                                   const TQ::YString& fileName, const TQ::YString& ranges,
                                   const TQ::YString& metadata) const {
  auto& sql = dynamic_cast<YSqlObjectContext&>(*context);
  const std::string prefix = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str();
  if (TQ::ClassTraceOn(SQL)) {
    // A text of 1048576 bytes or more is traced by its size alone, which keeps the trace line
    // short.
    if (ranges.size() < kOneMiB)
      Msg(SQL, "%s Processing offset list for %s with offsets %s", prefix.c_str(), path.c_str(),
          ranges.c_str());
    else
      Msg(SQL, "%s Processing offset list for %s is >1MB (byte size is  %s)", prefix.c_str(),
          path.c_str(), std::to_string(ranges.size()).c_str());
  }
  YSqlObjectContext::Ranges read;
  SqlRangePieceSeen seen;
  if (TQ::ClassTraceOn(SQL))
    seen = [&](const std::string& offset, const std::string& length) {
      TraceRange(prefix.c_str(), TQ::YString(offset.c_str()), TQ::YString(length.c_str()));
    };
  const TQ::YString key = SqlPartialFileKey(path, fileName);
  {
    // A new key gets its list before the text is read, as the writer
    // reported the file.
    std::lock_guard<std::mutex> lock(sql.partialFilesLock);
    sql.partialFiles[key];
  }
  AppendSqlRangeList(ranges, read, seen);
  std::lock_guard<std::mutex> lock(sql.partialFilesLock);
  YSqlObjectContext::Ranges& list = sql.partialFiles[key];
  // The entry was looked up anew because the lock was released in between. Splicing moves the
  // nodes without copying them and appends, so a file reported twice keeps the ranges of both
  // reports in order.
  list.splice(list.end(), read);
}

// Reads the ranges from a file laid out as an 8-byte count followed by pairs of 8-byte offset and
// 8-byte length, low byte first. As in ProcessOffsetList, the slow part runs on a local list
// without the lock.
void YSqlObject::ProcessOffsetFile(const Context& context, const TQ::YString& path,
                                   const TQ::YString& fileName, const TQ::YString& ranges,
                                   const TQ::YString& metadata) const {
  auto& sql = dynamic_cast<YSqlObjectContext&>(*context);
  const std::string prefix = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str();
  if (TQ::ClassTraceOn(SQL))
    Msg(SQL, "%s Processing offset file for %s at %s", prefix.c_str(), path.c_str(),
        ranges.c_str());
  TQ::YFile file(ranges, kOpenExistingForRead);
  unsigned char count[8];
  // Besides proving that the count is there, this read moves the file position on to the first
  // pair. It comes before the map is touched, so a file that is too short leaves no entry behind.
  if (file.ReadEx(sizeof count, count) < sizeof count)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YSqlObject::ProcessOffsetFile", "Error reading beginning of offset file",
                   VamDriver());
  const TQ::YString key = SqlPartialFileKey(path, fileName);
  {
    std::lock_guard<std::mutex> lock(sql.partialFilesLock);
    sql.partialFiles[key];
  }
  // The pairs up to the end of the file, whatever the count says; a pair
  // cut short at the end is no pair.
  YSqlObjectContext::Ranges read;
  // Up to 15 bytes of an unfinished pair can be held over from the round before, so the buffer has
  // 16 bytes more than one read asks for.
  std::string block(kRangesReadSize + 16, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(&block[0]);
  size_t held = 0;
  for (;;) {
    const uint32_t got = file.ReadEx(kRangesReadSize, bytes + held);
    held += got;
    size_t at = 0;
    // With 40 bytes held, two pairs are decoded, at stops at 32, and the 8 bytes left are moved to
    // the front, where the next read continues behind them.
    for (; held - at >= 16; at += 16) {
      const uint64_t offset = LittleEndian64(bytes + at);
      const uint64_t length = LittleEndian64(bytes + at + 8);
      if (TQ::ClassTraceOn(SQL))
        TraceRange(prefix.c_str(), TQ::YUtil::NumberToString(offset),
                   TQ::YUtil::NumberToString(length));
      read.emplace_back(offset, length);
    }
    std::memmove(bytes, bytes + at, held - at);
    held -= at;
    // A short read does not end the loop, a read of zero bytes does. Fewer than 16 bytes can be
    // held at that point, and they are dropped.
    if (got == 0) break;
  }
  file.Close();
  std::lock_guard<std::mutex> lock(sql.partialFilesLock);
  YSqlObjectContext::Ranges& list = sql.partialFiles[key];
  list.splice(list.end(), read);
}

// Sends a reported file as its changed ranges. A context of another kind, a mode other than
// differential and a file without ranges are handed to the inherited backup before a stream is
// taken from the file.
void YSqlObject::BackupFileData(const StreamContext& context, const Entry& entry) {
  auto* sql = dynamic_cast<YSqlObjectContext*>(context->GetObjectContext());
  auto* job = sql ? dynamic_cast<YJobContext*>(sql->m_jobContext) : nullptr;
  if (!job || job->VssMgr().GetSnapMode() != YVssManager::SNAP_MODE_DIFFERENTIAL)
    return YVssObject::BackupFileData(context, entry);
  TQ::YBackupFile& file = context->m_backupFile;
  // The map is searched by the original path in lower case, which may differ from the path the
  // file is open under. The key must match the one SqlPartialFileKey made, or the file takes the
  // inherited way.
  const TQ::YString key =
      TQ::YUtil::Lowerify(GetVssManager(context).GetOriginalPath(file.GetPath()));
  // Each stream reads its own copy: the reader consumes what it reads.
  YSqlObjectContext::Ranges ranges;
  {
    std::lock_guard<std::mutex> lock(sql->partialFilesLock);
    const auto found = sql->partialFiles.find(key);
    if (found != sql->partialFiles.end()) ranges = found->second;
  }
  // Covers both a file the writer did not report and one whose entry was created but received no
  // ranges.
  if (ranges.empty()) return YVssObject::BackupFileData(context, entry);
  YHeaderManager& header = sql->m_headerManager;
  try {
    while (std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream()) {
      if (stream->GetId() != kDataStream) continue;
      header.SignalStreamBegin(context, stream);
      header.SignalStreamData(context, TQ::YDifferentialDataReader(*stream, std::move(ranges)));
      header.SignalStreamEnd(context, stream, true);
      // The ranges were moved into the reader, so the loop must not go on to another data stream.
      // Streams before the data stream are passed over, and those after it are not asked for.
      break;
    }
    file.Close();
  } catch (const TQ::YError& error) {
    // A second failure while closing is dropped, so that the caller gets the error that stopped
    // the backup.
    try {
      file.Close();
    } catch (const TQ::YError&) {
    }
    throw TQ::YError(error);
  }
}
