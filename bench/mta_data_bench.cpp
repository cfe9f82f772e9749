// The MTA data as a user backs it up and restores it: the Exchange 2003
// machine of scripts/app-machine with 1,000 queued files of 200 KiB (500 in
// each MTA folder, short names so that the lists fit), "ktspeer backup" of
// "Microsoft Exchange Server/Queued Messages (MTA)" into a fresh store
// beside "tar -cf - DIRS | tee >(md5sum) | sha1sum" of the two folders, and
// "ktspeer restore" of the stored object into the emptied folders beside
// "tar -xf" of the same files, in the same run.
//
// Counters: seconds, files/s and MB/s of each side, their ratio, and the
// peak resident size (VmHWM) of ktwinsvc in MiB. KT_BENCH_MTA_FILES (per
// folder) and KT_BENCH_MTA_KIB change the sizes; KT_BENCH_KEEP keeps the
// folders.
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

const char kMta[] = "Microsoft Exchange Server/Queued Messages (MTA)";

struct MtaBench : Exchange2003Bench {
  uint64_t perFolder = 0, bytes = 0;
  fs::path exchsrvr;

  uint64_t Files() const { return 2 * perFolder; }
  double Megabytes() const { return static_cast<double>(Files() * bytes) / 1e6; }
  // False after telling the state why.
  bool Make(benchmark::State& state, const std::string& name) {
    perFolder = EnvNumber("KT_BENCH_MTA_FILES", 500);
    bytes = EnvNumber("KT_BENCH_MTA_KIB", 200) * 1024;
    if (!MakeMachine(state, name)) return false;
    exchsrvr = machine / "F" / "Exchsrvr";
    // The machine's own MTA files make way for the benchmark's.
    for (const char* folder : {"mtadata", "mtarun"}) {
      fs::remove_all(exchsrvr / folder);
      fs::create_directories(exchsrvr / folder);
      // One noise file copied under every name: urandom once, not 1,000 times.
      const fs::path seed = root / "seed";
      if (!WriteNoise(seed, bytes) ||
          Timed("cd \"" + (exchsrvr / folder).string() + "\" && for i in $(seq -w 1 " +
                std::to_string(perFolder) + "); do cp \"" + seed.string() + "\" m$i.dat; done") <
              0) {
        state.SkipWithError("the MTA files could not be written");
        return false;
      }
    }
    Serve();
    return true;
  }
  void Compare(benchmark::State& state, const std::string& run, double runSeconds,
               const std::string& other, double otherSeconds) {
    CompareRuns(state, Megabytes(), Files(), run, runSeconds, other, otherSeconds);
  }
  double Tar() const {
    return Timed("tar -cf - -C \"" + exchsrvr.string() +
                 "\" mtadata mtarun | tee >(md5sum >/dev/null) | sha1sum >/dev/null");
  }
  double Backup() const {
    return TimedPeer(peer, {"backup", target, kMta, "--store", store}, machine, log, nullptr);
  }
};

void BM_MtaBackupAgainstTar(benchmark::State& state) {
  MtaBench bench;
  if (!bench.Make(state, "mta_backup_bench")) return;
  for (auto _ : state) {
    const double tar = bench.Tar();
    const double backup = bench.Backup();
    if (backup < 0 || tar < 0) {
      state.SkipWithError(("a run failed; see " + bench.log).c_str());
      break;
    }
    bench.Compare(state, "backup", backup, "tar", tar);
  }
  bench.End(state);
}

// "ktspeer restore" into the emptied folders beside "tar -xf" of a tar of
// the same folders into a fresh folder.
void BM_MtaRestoreAgainstTar(benchmark::State& state) {
  MtaBench bench;
  if (!bench.Make(state, "mta_restore_bench")) return;
  const fs::path tarFile = bench.root / "mta.tar", untarred = bench.root / "untarred";
  fs::create_directories(untarred);
  const bool made = Timed("tar -cf \"" + tarFile.string() + "\" -C \"" + bench.exchsrvr.string() +
                          "\" mtadata mtarun") >= 0 &&
                    bench.Backup() >= 0;
  for (auto _ : state) {
    for (const char* folder : {"mtadata", "mtarun"})
      for (const auto& entry : fs::directory_iterator(bench.exchsrvr / folder))
        fs::remove(entry.path());
    const double restore =
        TimedPeer(bench.peer, {"restore", bench.target, kMta, "--store", bench.store},
                  bench.machine, bench.log, nullptr);
    const double untar =
        Timed("tar -xf \"" + tarFile.string() + "\" -C \"" + untarred.string() + "\"");
    if (!made || restore < 0 || untar < 0) {
      state.SkipWithError(("a run failed; see " + bench.log).c_str());
      break;
    }
    bench.Compare(state, "restore", restore, "untar", untar);
  }
  bench.End(state);
}

BENCHMARK(BM_MtaBackupAgainstTar)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MtaRestoreAgainstTar)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
