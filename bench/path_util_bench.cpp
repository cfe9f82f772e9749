// The path and display utilities and the attribute buffer against the
// standard library's forms of the same work: containment and joining
// against std::filesystem::path, display counts against a stream with a
// grouping locale, and building and scanning tagged items against a plain
// std::vector image. Each paired run interleaves both in batches and
// reports "ratio" = library time / alternative time.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_display.h"
#include "sup/core/memory.h"
#include "sup/file/attribute_buffer.h"

namespace {

namespace fs = std::filesystem;

const char kPath[] = "C:\\Users\\backup\\Documents\\Projects\\2024\\report\\final\\data.xlsx";
const char kWithin[] = "c:/users/BACKUP/documents/projects";

// Component-wise containment folding ASCII case, on generic paths.
bool FilesystemWithin(const fs::path& path, const fs::path& within) {
  auto p = path.begin();
  for (auto w = within.begin(); w != within.end(); ++w, ++p) {
    if (p == path.end()) return false;
    if (strcasecmp(w->c_str(), p->c_str()) != 0) return false;
  }
  return true;
}

void BM_IsPathWithinPathOverFilesystem(benchmark::State& state) {
  const TQ::YString path(kPath), within(kWithin);
  std::string generic = kPath, inner = kWithin;
  for (char& c : generic) c = c == '\\' ? '/' : c;
  Paired(
      state, 64, [&](int) { benchmark::DoNotOptimize(TQ::YUtil::IsPathWithinPath(path, within)); },
      [&](int) { benchmark::DoNotOptimize(FilesystemWithin(fs::path(generic), fs::path(inner))); });
}

void BM_AppendPathsOverFilesystem(benchmark::State& state) {
  const TQ::YString first("C:\\Users\\backup\\"), second("\\Documents\\data.xlsx"), sep("\\");
  Paired(
      state, 64, [&](int) { benchmark::DoNotOptimize(TQ::YUtil::AppendPaths(first, second, sep)); },
      [&](int) { benchmark::DoNotOptimize(fs::path("C:/Users/backup/") / "Documents/data.xlsx"); });
}

struct Thousands : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

void BM_DisplayCountOverGroupingStream(benchmark::State& state) {
  const std::locale grouping(std::locale::classic(), new Thousands);
  Paired(
      state, 64,
      [&](int i) {
        benchmark::DoNotOptimize(TQ::YUtil::ConvertToDisplayCount(uint64_t{1234567890} + i));
      },
      [&](int i) {
        std::ostringstream out;
        out.imbue(grouping);
        out << uint64_t{1234567890} + i;
        benchmark::DoNotOptimize(out.str());
      });
}

// 64 dword items appended, then the last tag found by a scan from the start.
void BM_AttributeItemsOverVector(benchmark::State& state) {
  PrvInitMemoryList();
  Paired(
      state, 16,
      [&](int) {
        _tagSYSATTR* buffer = nullptr;
        SvcAllocateAttributeBuffer(&buffer);
        for (uint32_t tag = 0; tag < 64; ++tag) SvcPutTagDword(&buffer, tag, tag);
        uint32_t value = 0;
        SvcGetTagDwordEx(buffer, 63, &value);
        benchmark::DoNotOptimize(value);
        SvcReleaseAttributeBuffer(buffer);
      },
      [&](int) {
        std::vector<uint8_t> image;
        image.reserve(1024);
        for (uint32_t tag = 0; tag < 64; ++tag) {
          const uint32_t item[3] = {tag, 4, tag};
          image.insert(image.end(), reinterpret_cast<const uint8_t*>(item),
                       reinterpret_cast<const uint8_t*>(item) + sizeof item);
        }
        uint32_t value = 0;
        for (size_t at = 0; at + 8 <= image.size();) {
          uint32_t head[2];
          std::memcpy(head, &image[at], 8);
          if (head[0] == 63) {
            std::memcpy(&value, &image[at + 8], 4);
            break;
          }
          at += (8 + head[1] + 3) & ~size_t{3};
        }
        benchmark::DoNotOptimize(value);
      });
  PrvDeinitMemoryList();
}

}  // namespace

BENCHMARK(BM_IsPathWithinPathOverFilesystem);
BENCHMARK(BM_AppendPathsOverFilesystem);
BENCHMARK(BM_DisplayCountOverGroupingStream);
BENCHMARK(BM_AttributeItemsOverVector);
