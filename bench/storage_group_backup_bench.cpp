// The storage-group road as a user runs it: the Exchange 2003 machine of
// scripts/app-machine with the first storage group's mailbox database
// grown to 1 GiB and 100 logs of 1 MiB, backed up whole by "ktspeer backup"
// of "Microsoft Exchange Server/First Storage Group" into a fresh store
// (ESE reads, the object stream, the store's data file with its MD5 and
// SHA-1); beside "tar -cf - FILES | tee >(md5sum) | sha1sum" of the same
// files in the same run; and "ktspeer restore" of that stored group beside
// "cp" of the same files.
//
// Counters: seconds and MB/s of each, their ratio, and the peak resident
// size (VmHWM) of ktwinsvc in MiB. KT_BENCH_EDB_MIB and KT_BENCH_LOGS
// change the sizes; KT_BENCH_KEEP keeps the folders.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/process_bench.h"
#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;

std::string LogName(uint64_t number) {
  char name[32];
  snprintf(name, sizeof name, "E00%05llX.log", static_cast<unsigned long long>(number));
  return name;
}

const char kGroup[] = "Microsoft Exchange Server/First Storage Group";

// The machine with the grown group, the agent serving it and ktspeer.
struct GroupBench : Exchange2003Bench {
  uint64_t edbBytes = 0, logs = 0;
  fs::path folder;
  std::string files;

  double Megabytes() const {
    return static_cast<double>(edbBytes + logs * (1 << 20) + 200000 + 300000 + 70000) / 1e6;
  }
  // False after telling the state why.
  bool Make(benchmark::State& state, const std::string& name) {
    const uint64_t mib = 1 << 20;
    edbBytes = EnvNumber("KT_BENCH_EDB_MIB", 1024) * mib;
    logs = EnvNumber("KT_BENCH_LOGS", 100);
    if (!MakeMachine(state, name)) return false;
    folder = machine / "F" / "Exchsrvr" / "mdbdata";
    // The machine's three logs make way for the benchmark's.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".log") fs::remove(entry.path());
    bool made = WriteNoise(folder / "priv1.edb", edbBytes);
    files = "priv1.edb priv1.stm pub1.edb pub1.stm";
    for (uint64_t n = 1; n <= logs && made; ++n) {
      made = WriteNoise(folder / LogName(n), mib);
      files += " " + LogName(n);
    }
    if (!made) {
      state.SkipWithError("the database files could not be written");
      return false;
    }
    Serve();
    return true;
  }
  void Compare(benchmark::State& state, const std::string& run, double runSeconds,
               const std::string& other, double otherSeconds) {
    CompareRuns(state, Megabytes(), 0, run, runSeconds, other, otherSeconds);
  }
};

void BM_StorageGroupAgainstTar(benchmark::State& state) {
  GroupBench bench;
  if (!bench.Make(state, "storage_group_bench")) return;
  for (auto _ : state) {
    // tar first: the backup truncates the logs it has read.
    const double tar = Timed("tar -cf - -C \"" + bench.folder.string() + "\" " + bench.files +
                             " | tee >(md5sum >/dev/null) | sha1sum >/dev/null");
    const double full =
        TimedPeer(bench.peer, {"backup", bench.target, kGroup, "--store", bench.store},
                  bench.machine, bench.log, nullptr);
    if (full < 0 || tar < 0) {
      state.SkipWithError(("a run failed; see " + bench.log).c_str());
      break;
    }
    bench.Compare(state, "backup", full, "tar", tar);
  }
  bench.End(state);
}

// "ktspeer restore" of the stored group (the object stream, ESE's restore
// calls, the files and logs written, the logs moved back by complete),
// beside "cp" of the same files into a fresh folder.
void BM_StorageGroupRestoreAgainstCp(benchmark::State& state) {
  GroupBench bench;
  if (!bench.Make(state, "storage_group_restore_bench")) return;
  const fs::path copies = bench.root / "copies";
  fs::create_directories(copies);
  // cp before the backup, which truncates the logs.
  const double cp = Timed("cd \"" + bench.folder.string() + "\" && cp " + bench.files + " \"" +
                          copies.string() + "\"");
  const double backup =
      TimedPeer(bench.peer, {"backup", bench.target, kGroup, "--store", bench.store}, bench.machine,
                bench.log, nullptr);
  for (auto _ : state) {
    const double restore =
        TimedPeer(bench.peer, {"restore", bench.target, kGroup, "--store", bench.store},
                  bench.machine, bench.log, nullptr);
    if (backup < 0 || restore < 0 || cp < 0) {
      state.SkipWithError(("a run failed; see " + bench.log).c_str());
      break;
    }
    bench.Compare(state, "restore", restore, "cp", cp);
  }
  bench.End(state);
}

BENCHMARK(BM_StorageGroupAgainstTar)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StorageGroupRestoreAgainstCp)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
