// A whole backup of a reference tree (scripts/reference-tree) as drive C:
// of ktwinsvc, run by "ktspeer backup" over loopback into a fresh store,
// then the unchanged rerun; against "tar -cf - TREE | tee >(md5sum) |
// sha1sum", which reads and hashes the same bytes once, in the same run.
// Counters: files/s and MB/s of each, the rerun's seconds, "ratio" = full
// backup time / tar time, and the peak resident sizes (VmHWM) of ktwinsvc
// and of each ktspeer run, in MiB.
//
// KT_BENCH_TREE names a tree to back up (else one of KT_BENCH_FILES files,
// default 100,000, about 1.5 GB, is written into the machine first).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "process_bench.h"
#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_KtspeerBackupAgainstTarAndHashes(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("backup_command_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path machine = root / "machine", drive = machine / "C";
  fs::create_directories(machine);
  if (!MakeReferenceTree(drive)) {
    state.SkipWithError("scripts/reference-tree failed");
    return;
  }
  uint64_t files = 0;
  const double megabytes = static_cast<double>(TreeBytes(drive, &files)) / 1e6;
  const fs::path agentBin = root / "app" / "win" / "x86_64",
                 peerBin = root / "peer" / "win" / "x86_64";
  LinkTree(agentBin, {"ktwinsvc", "ktwinsup.so", "ktwindtb.so", "ktwinods.so", "ktwinv60.so",
                      "ktwinv52.so", "ktwinv51.so"});
  fs::create_directories(root / "app" / "config");
  fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", root / "app" / "config" / "ktdetect.ini");
  LinkTree(peerBin, {"ktspeer", "ktwinsup.so"});
  const std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string log = (root / "bench.log").string();
  const Child agent = Spawn((agentBin / "ktwinsvc").string(),
                            {"-configuration.port=" + target.substr(10)}, machine.string(), log);
  const auto started = Clock::now() + std::chrono::seconds(60);
  while (Read(root / "app" / "log" / "kttrace.txt").find("Svc: ktwinsvc is running") ==
             std::string::npos &&
         Clock::now() < started)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string store = (root / "store").string();
  const auto backup = [&](long* peak) {
    const Child peer = Spawn((peerBin / "ktspeer").string(),
                             {"backup", target, "C:", "--store", store}, machine.string(), log);
    return Reap(peer, peak);
  };
  for (auto _ : state) {
    long fullPeak = 0, rerunPeak = 0;
    auto begin = Clock::now();
    const int full = backup(&fullPeak);
    const double fullSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    begin = Clock::now();
    const int rerun = backup(&rerunPeak);
    const double rerunSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const std::string pipeline = "bash -c 'tar -cf - -C \"" + drive.string() +
                                 "/\" . | tee >(md5sum >/dev/null) | sha1sum >/dev/null'";
    begin = Clock::now();
    const int tar = system(pipeline.c_str());
    const double tarSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (full != 0 || rerun != 0 || tar != 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    state.SetIterationTime(fullSeconds);
    state.counters["files"] = static_cast<double>(files);
    state.counters["backup_files/s"] = files / fullSeconds;
    state.counters["backup_MB/s"] = megabytes / fullSeconds;
    state.counters["rerun_s"] = rerunSeconds;
    state.counters["tar_files/s"] = files / tarSeconds;
    state.counters["tar_MB/s"] = megabytes / tarSeconds;
    state.counters["ratio"] = fullSeconds / tarSeconds;
    state.counters["ktspeer_full_VmHWM_MiB"] = fullPeak / 1024.0;
    state.counters["ktspeer_rerun_VmHWM_MiB"] = rerunPeak / 1024.0;
  }
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  kill(agent.pid, SIGTERM);
  Reap(agent, nullptr);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(BM_KtspeerBackupAgainstTarAndHashes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
