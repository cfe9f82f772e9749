// A whole restore of a backed-up reference tree (scripts/reference-tree)
// through "ktspeer restore" over loopback into a second ktwinsvc whose
// drive C: is empty, against "tee >(md5sum) >(sha1sum) < TREE.tar | tar -xf
// - -C DIR", which reads, hashes and writes the same bytes once, in the
// same run. The tree is first backed up from a first ktwinsvc into the
// peer's store, and tarred, untimed. Counters: files/s and MB/s of each,
// "ratio" = restore time / tar time, and the peak resident sizes (VmHWM)
// of the restoring ktwinsvc and of ktspeer, in MiB.
//
// KT_BENCH_TREE names a tree to restore (else one of KT_BENCH_FILES files,
// default 100,000, about 1.5 GB, is written into the first machine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/process_bench.h"
#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_KtspeerRestoreAgainstTarAndHashes(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("restore_command_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path source = root / "source", drive = source / "C";
  const fs::path target = root / "target", restored = target / "C";
  fs::create_directories(source);
  fs::create_directories(restored);
  if (!MakeReferenceTree(drive)) {
    state.SkipWithError("scripts/reference-tree failed");
    return;
  }
  uint64_t files = 0;
  const double megabytes = static_cast<double>(TreeBytes(drive, &files)) / 1e6;
  MakeAppTree(root / "second", AgentPrograms(), true);
  RestoreBenchFiles bench;
  if (!BackUpAndTar(root, source, &bench)) {
    state.SkipWithError(("the backup or the tar file failed; see " + bench.log).c_str());
    fs::remove_all(root);
    return;
  }
  const std::string &peer = bench.peer, &log = bench.log, &store = bench.store;

  const std::string second = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "second", second, target, log);
  for (auto _ : state) {
    long peak = 0;
    auto begin = Clock::now();
    const int restore =
        Reap(Spawn(peer, {"restore", second, "C:", "--store", store}, target.string(), log), &peak);
    const double restoreSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const std::string pipeline = "bash -c '" + HashingUntar(bench) + "'";
    begin = Clock::now();
    const int untar = system(pipeline.c_str());
    const double tarSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (restore != 0 || untar != 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    state.SetIterationTime(restoreSeconds);
    state.counters["files"] = static_cast<double>(files);
    state.counters["restore_files/s"] = files / restoreSeconds;
    state.counters["restore_MB/s"] = megabytes / restoreSeconds;
    state.counters["tar_files/s"] = files / tarSeconds;
    state.counters["tar_MB/s"] = megabytes / tarSeconds;
    state.counters["ratio"] = restoreSeconds / tarSeconds;
    state.counters["ktspeer_VmHWM_MiB"] = peak / 1024.0;
  }
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  StopAgent(agent);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(BM_KtspeerRestoreAgainstTarAndHashes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
