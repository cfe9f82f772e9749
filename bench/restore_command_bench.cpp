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

void BM_KtspeerRestoreAgainstTarAndHashes(benchmark::State& state) {
  RestoreBenchTree tree;
  if (!MakeRestoreBenchTree(state, "restore_command_bench", &tree)) return;
  const fs::path& root = tree.root;
  const fs::path target = root / "target";
  fs::create_directories(target / "C");
  const uint64_t files = tree.files;
  MakeAppTree(root / "second", AgentPrograms(), true);
  RestoreBenchFiles bench;
  if (!BackUpAndTar(state, tree, &bench)) return;
  const std::string &peer = bench.peer, &log = bench.log, &store = bench.store;

  const std::string second = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "second", second, target, log);
  for (auto _ : state) {
    long peak = 0;
    const double restoreSeconds =
        TimedPeer(peer, {"restore", second, "C:", "--store", store}, target, log, &peak);
    const double tarSeconds = Timed(HashingUntar(bench));
    if (restoreSeconds < 0 || tarSeconds < 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    state.SetIterationTime(restoreSeconds);
    state.counters["files"] = static_cast<double>(files);
    RateCounters(state, "restore", files, tree.megabytes, restoreSeconds);
    RateCounters(state, "tar", files, tree.megabytes, tarSeconds);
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
