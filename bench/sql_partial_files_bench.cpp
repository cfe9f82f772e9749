// The partial files of a SQL Server differential backup and restore:
// - ProcessOffsetList of a ranges text of 10^6 "offset:length" pieces into
//   the database context's partial files, against a strtoull loop over the
//   same text into a list of the same pairs;
// - the ranged rewrite of a restore (YSqlObject's file slots: the open of
//   the file on disk, then 1 MiB data pieces written at 10^5 ranges of
//   4 KiB spread over a 1 GiB file), against pwrite(2) of the same bytes at
//   the same offsets.
// Counters: the library's rate ("ranges/s" or "MB/s"), the alternative's
// under its own name, and "ratio" = library time / alternative time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_library.h"
#include "bench/rate_counters.h"
#include "bench/vam_record.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/file/y_file_restore_manager.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/test/support/windows_metadata_header.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times a database object's handling of partial files against the plainest code for the same job.
// The first benchmark lets the object parse a ranges text into its context's partialFiles; the
// second fills partialFiles by hand and feeds the object a file's pieces in restore order. That
// map, keyed by the lower-case Windows path, is the state both depend on. Each iteration uses a
// new Database, made outside the spans that are timed.
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
constexpr uint64_t kListRanges = 1000000;
constexpr uint64_t kRestoreRanges = 100000;
constexpr uint64_t kRangeSize = 4096;
constexpr uint64_t kFileSize = 1ull << 30;
// Each stride holds 4096 bytes of range and a gap of 6144, so no two ranges touch. The last one
// ends at 99999 * 10240 + 4096 = 1,023,993,856, below the file size of 1,073,741,824.
constexpr uint64_t kStride = 10240;  // 10^5 strides fit in 1 GiB
constexpr uint32_t kPieceData = 1 << 20;

fs::path Root() { return fs::temp_directory_path() / "kt_sql_partial_files_bench"; }

BenchLibrary& Library() {
  static BenchLibrary library(Root(), kFlags);
  return library;
}

// A database object and its context in a differential job of its own.
struct Database {
  Database() : job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP) {
    job.VssMgr().InitializeForBackup(YVssManager::SNAP_MODE_DIFFERENTIAL);
    object = std::make_shared<YSqlObject>(nullptr, VamBenchRecord("db1"));
    context = std::make_shared<YSqlObjectContext>(object, &job);
  }
  ~Database() {
    // The context was built on the object, so it is let go before the object is deinitialized.
    context.reset();
    object->Deinitialize();
  }
  // Members are destroyed in reverse order, so the manager, declared first, outlasts the job, the
  // object and the context.
  YVamManager manager;  // objects live while a manager does
  YJobContext job;
  std::shared_ptr<YSqlObject> object;
  std::shared_ptr<YSqlObjectContext> context;
};

std::string RangesText() {
  std::string text;
  // The longest entry has 13 digits of offset, 5 of length and two separators, 20 characters, so
  // the text never has to grow.
  text.reserve(kListRanges * 20);
  for (uint64_t i = 0; i < kListRanges; ++i) {
    // Entry 0 is "0:4096," and entry 1 is "1079729:4097,", as 2654435761 % 65536 is 31153. The
    // scatter plus the longest length stays far below 1 MiB, so offsets rise and ranges never
    // overlap.
    text += std::to_string(i * 1048576 + (i * 2654435761u) % 65536);
    text += ':';
    text += std::to_string(4096 + i % 8192);
    text += ',';
  }
  return text;
}

// Takes well-formed text, as RangesText makes it: end + 1 steps over the colon unchecked. The
// comma after the last pair leads to the terminator, which ends the loop.
std::list<std::pair<uint64_t, uint64_t>> StrtoullLoop(const std::string& text) {
  std::list<std::pair<uint64_t, uint64_t>> ranges;
  const char* at = text.c_str();
  while (*at) {
    char* end = nullptr;
    const uint64_t offset = std::strtoull(at, &end, 10);
    const uint64_t length = std::strtoull(end + 1, &end, 10);
    ranges.emplace_back(offset, length);
    at = *end == ',' ? end + 1 : end;
  }
  return ranges;
}

void BM_ProcessOffsetListVsStrtoull(benchmark::State& state) {
  if (!Library().ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const std::string text = RangesText();
  const TQ::YString ranges(text.c_str());
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    Database database;
    const YObjectBase::Context context = database.context;
    const auto start = Clock::now();
    database.object->ProcessOffsetList(context, "F:\\SQL", "db1.mdf", ranges, "");
    const auto middle = Clock::now();
    const auto theirRanges = StrtoullLoop(text);
    const auto end = Clock::now();
    ours += middle - start;
    theirs += end - middle;
    // The folder and name given above are looked up joined and in lower case. A missing key would
    // yield an empty list here and so also count as a difference. The comparison is outside both
    // timed spans.
    if (database.context->partialFiles["f:\\sql\\db1.mdf"] != theirRanges)
      state.SkipWithError("the ranges differ");
  }
  const double count = double(state.iterations()) * kListRanges;
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  const double theirsSeconds = std::chrono::duration<double>(theirs).count();
  state.counters["ranges/s"] = count / oursSeconds;
  state.counters["strtoull ranges/s"] = count / theirsSeconds;
  state.counters["ratio"] = oursSeconds / theirsSeconds;
}

// Builds a zeroed piece with its header filled in. Only a data piece has a payload, cData bytes
// behind its header; begin and end pieces both take the size of the end header.
std::vector<unsigned char> Piece(uint32_t type, uint32_t dataType, uint32_t cData = 0) {
  const size_t size = type == VAM_PIECE_TYPE_DATA_DATA ? VAM_PIECE_DATA_DATA_SIZE + cData
                                                       : sizeof(_tagVAM_PIECE_DATA_END_HDR);
  std::vector<unsigned char> bytes(size, 0);
  auto* header = reinterpret_cast<_tagVAM_PIECE_HDR*>(bytes.data());
  header->type = type;
  header->size = uint32_t(size);
  header->dataType = dataType;
  header->streamType = 1;
  if (type == VAM_PIECE_TYPE_DATA_DATA) {
    reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(header)->cData = cData;
    // A fixed pattern from the product modulo 2^32: byte 0 is 0, byte 1 is 187.
    for (uint32_t i = 0; i < cData; ++i)
      bytes[VAM_PIECE_DATA_DATA_SIZE + i] = (unsigned char)((i * 2654435761u) >> 13);
  }
  return bytes;
}

// A view into the vector, valid only while the piece lives and is not resized.
const _tagVAM_PIECE_HDR* Header(const std::vector<unsigned char>& piece) {
  return reinterpret_cast<const _tagVAM_PIECE_HDR*>(piece.data());
}

void BM_RangedRestoreVsPwrite(benchmark::State& state) {
  if (!Library().ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const fs::path ours = Root() / "C" / "sql" / "db1.mdf";
  const fs::path theirs = Root() / "C" / "sql" / "pwrite.mdf";
  fs::create_directories(ours.parent_path());
  for (const fs::path& file : {ours, theirs}) {
    const int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // Full size from the start, so neither side is timed while extending its file. The files are
    // made once and rewritten by each iteration.
    if (fd < 0 || ftruncate(fd, off_t(kFileSize)) != 0) {
      state.SkipWithError("the files could not be made");
      return;
    }
    close(fd);
  }
  const std::vector<unsigned char> metadataEnd = Piece(VAM_PIECE_TYPE_DATA_END, VAM_DATA_TYPE_FILE);
  const std::vector<unsigned char> begin =
      Piece(VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM);
  const std::vector<unsigned char> data =
      Piece(VAM_PIECE_TYPE_DATA_DATA, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, kPieceData);
  const std::vector<unsigned char> end =
      Piece(VAM_PIECE_TYPE_DATA_END, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM);
  const uint64_t total = kRestoreRanges * kRangeSize;
  Clock::duration oursTime{}, theirsTime{};
  for (auto _ : state) {
    Database database;
    YSqlObjectContext::Ranges& ranges = database.context->partialFiles["c:\\sql\\db1.mdf"];
    for (uint64_t i = 0; i < kRestoreRanges; ++i) ranges.emplace_back(i * kStride, kRangeSize);
    YFileRestoreManager files;
    // Declared after the database and the restore manager it is given pointers to, so it is
    // destroyed before them.
    IFileRestore::Context file =
        std::make_shared<YFileRestoreContext>(0, &files, database.context.get(), nullptr);
    file->m_fileMetadataHeader = WindowsMetadataHeader({"C:\\sql\\db1.mdf*"}, true, 0x20);
    const auto start = Clock::now();
    // The file's metadata ends before its data stream begins, and the calls keep that order down
    // to the close.
    database.object->RestoreFileDataEnd(file, Header(metadataEnd));
    database.object->RestoreFileDataBegin(file, Header(begin));
    // The ranges take 409,600,000 bytes, or 390.625 pieces, so the loop rounds up and sends 391.
    for (uint64_t sent = 0; sent < total; sent += kPieceData)
      database.object->RestoreFileData(file, Header(data));
    database.object->RestoreFileDataEnd(file, Header(end));
    database.object->RestoreFileClose(file);
    const auto middle = Clock::now();
    const int fd = open(theirs.c_str(), O_WRONLY);
    const unsigned char* bytes = data.data() + VAM_PIECE_DATA_DATA_SIZE;
    uint32_t at = 0;
    bool good = fd >= 0;
    for (uint64_t i = 0; i < kRestoreRanges && good; ++i) {
      good = pwrite(fd, bytes + at, kRangeSize, off_t(i * kStride)) == ssize_t(kRangeSize);
      // Range 256 starts again at the front of the piece, just as the restore's next piece does,
      // so both files get the same bytes at the same offsets.
      at = (at + kRangeSize) % kPieceData;
    }
    if (fd >= 0) close(fd);
    const auto stop = Clock::now();
    oursTime += middle - start;
    theirsTime += stop - middle;
    // The restore has used up its ranges when the list is empty or the length of its last entry is
    // down to 0.
    if (!good || !ranges.empty() && ranges.back().second != 0)
      state.SkipWithError("the ranges were not all written");
  }
  fs::remove(ours);
  fs::remove(theirs);
  SetRateCounters(state, double(state.iterations()) * double(total) / 1e6, oursTime, theirsTime,
                  "pwrite MB/s");
}

}  // namespace

// The counters come from the spans clocked inside the loop; the milliseconds reported beside them
// also include building each Database.
BENCHMARK(BM_ProcessOffsetListVsStrtoull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RangedRestoreVsPwrite)->Unit(benchmark::kMillisecond)->Iterations(3);
