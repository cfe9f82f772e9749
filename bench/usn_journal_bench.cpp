// The change journal: IterateJournalRecords over 100,000 records (on one
// thread and on two) and a catch-up of a scripts/reference-tree tree of
// KT_BENCH_FILES files (default 100,000) with nothing changed, each against
// `find TREE -printf '%i %s %T@ %C@\n'` over the same tree in the same run.
// The "ratio" counter is own time / find time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/usn_records.h"
#include "platform/usn_journal.h"
#include "platform/volume_table.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_usn_journal.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
namespace J = TQ::YUsnJournal;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

// Unset or empty gives 100000, while text that is not a number gives 0, as strtoul does. The
// machine builds its tree from this number and the catch-up benchmark counts its items from it, so
// both must read it here.
uint32_t TreeFiles() {
  const char* files = std::getenv("KT_BENCH_FILES");
  return files && *files ? uint32_t(std::strtoul(files, nullptr, 10)) : 100000;
}

// C: holds the reference tree; D: starts empty and gets 100,000 records
// written into its journal, so that a query of it walks almost nothing.
class Machine {
 public:
  // Each early return, and a YError from the volume calls, leaves ready_ false. The benchmarks
  // then skip with an error instead of measuring a half-built machine.
  Machine() {
    root_ = fs::temp_directory_path() / ("kt_usn_journal_bench_" + std::to_string(getpid()));
    tree_ = root_ / "C" / "tree";
    fs::create_directories(root_ / "C");
    fs::create_directories(root_ / "D");
    const std::string make = std::string(KT_SOURCE_DIR) + "/scripts/reference-tree " +
                             tree_.string() + " " + std::to_string(TreeFiles()) + " >/dev/null";
    if (std::system(make.c_str()) != 0) return;
    // The temporary stream closes at the end of this statement, so the whole ini file is on disk
    // before the library starts on the folder.
    std::ofstream(root_ / "machine.ini") << "[drives]\nC=C\nD=D\n[windows]\nmajor=6\nminor=2\n";
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    if (!library_->ready()) return;
    try {
      c_ = TQ::YVolume(TQ::YString("C:\\"));
      d_ = TQ::YVolume(TQ::YString("D:\\"));
      // Done here so that the long first pass over the tree stays out of the timed catch-up.
      J::GetJournalData(c_);  // the first listing
      WriteRecords(J::GetJournalData(d_));
      ready_ = true;
    } catch (const TQ::YError&) {
    }
  }
  // Ends the library while the volumes still exist. Left to the reverse order of declaration, c_
  // and d_ would go first.
  ~Machine() { library_.reset(); }
  bool ready() const { return ready_; }
  const fs::path& tree() const { return tree_; }
  const TQ::YVolume& c() const { return c_; }
  const TQ::YVolume& d() const { return d_; }

 private:
  // Each record's USN is NextUsn plus its byte offset in the block, which works because all names,
  // and so all lengths, are equal. Two neighbouring records share a file id: i = 2 and i = 3 both
  // get 1001, with reasons 0x100 and 0x80000100. If the volume is not found nothing is written,
  // and the count check in BM_IterateJournalRecords reports it.
  void WriteRecords(const J::UsnJournalData& data) {
    platform::MachineVolume volume;
    if (!platform::FindVolumeByLetter('D', &volume)) return;
    std::vector<uint8_t> bytes;
    const std::u16string name = u"file00000.dat";
    const uint32_t length = V3RecordLength(name);
    bytes.reserve(size_t(length) * kRecords);
    for (uint32_t i = 0; i < kRecords; ++i)
      AppendV3Record(bytes, 1000 + i / 2, 5, data.NextUsn + int64_t(i) * length,
                     i % 2 ? 0x80000100 : 0x100, name);
    // Append mode keeps what the journal already holds, and the stream closes with the statement,
    // so the records are complete before the first query.
    std::ofstream(platform::JournalRecordsPath(volume), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  fs::path root_, tree_;
  std::unique_ptr<BenchLibrary> library_;
  TQ::YVolume c_, d_;
  bool ready_ = false;
};

// Built on the first call and shared by both benchmarks, so the tree and the records are made once
// per process.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// The time includes starting the shell. A failed run returns zero and so adds nothing to the
// caller's sum.
Clock::duration Find(const fs::path& tree) {
  const std::string command = "find " + tree.string() + " -printf '%i %s %T@ %C@\\n' >/dev/null";
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) return Clock::duration::zero();
  return Clock::now() - t0;
}

// Both durations are sums over all iterations, while items is the count for one. With 3 iterations
// of 100,000 items and 1.5 s of own time, items/s is 200,000. A find sum of zero gives ratio 0
// rather than a division by zero.
void Report(benchmark::State& state, Clock::duration own, Clock::duration find, double items) {
  state.counters["ratio"] = find.count() ? double(own.count()) / double(find.count()) : 0;
  state.counters["find ms"] =
      std::chrono::duration<double, std::milli>(find).count() / double(state.iterations());
  state.counters["items/s"] = benchmark::Counter(items * double(state.iterations()) /
                                                 std::chrono::duration<double>(own).count());
}

void BM_IterateJournalRecords(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError("the machine or the library did not start");
    return;
  }
  const size_t threads = size_t(state.range(0));
  Clock::duration own{}, find{};
  for (auto _ : state) {
    // Asked for before the clock starts, so only the walk from FirstUsn to NextUsn is timed.
    const J::UsnJournalData data = J::GetJournalData(machine.d());
    std::atomic<uint64_t> seen{0};
    const auto t0 = Clock::now();
    // The callback may run on several threads, hence the atomic. The reasons written have bit 0
    // clear, so seen stays 0; the addition is there to make the callback read each record.
    const size_t handed = J::IterateJournalRecords(
        machine.d(), {data.UsnJournalID, data.FirstUsn, data.NextUsn}, 0xFFFFFFFF,
        [&](const J::UsnRecord& record) { seen += record.GetReason() & 1u; }, threads);
    own += Clock::now() - t0;
    find += Find(machine.tree());
    if (handed != kRecords) {
      state.SkipWithError(("records handed over: " + std::to_string(handed)).c_str());
      return;
    }
  }
  Report(state, own, find, kRecords);
}

void BM_CatchUpOfAnUnchangedTree(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError("the machine or the library did not start");
    return;
  }
  Clock::duration own{}, find{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const J::UsnJournalData before = J::GetJournalData(machine.c());
    own += Clock::now() - t0;
    find += Find(machine.tree());
    // This second query is outside the timed part. An equal NextUsn shows that no record was added
    // since the timed one.
    if (J::GetJournalData(machine.c()).NextUsn != before.NextUsn) {
      state.SkipWithError("an unchanged tree gave records");
      return;
    }
  }
  Report(state, own, find, double(TreeFiles()));
}

// The framework's own time column covers the find runs too; the counters hold the two apart.
BENCHMARK(BM_IterateJournalRecords)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatchUpOfAnUnchangedTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
