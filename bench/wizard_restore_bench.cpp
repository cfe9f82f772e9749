// A whole restore of a backed-up reference tree (scripts/reference-tree)
// through "ktspeer restore" in WinPE mode, where the volume agent raises an
// event per file and per data write: into the recovery wizard ktwinpem
// (offscreen, -drDebug), whose network status and restore status pages
// each subscribe a restore event catcher, beside the same restore into
// "ktwinsvc -winpe -drDebug", where nothing hears the events, and beside
// "tee >(md5sum) >(sha1sum) < TREE.tar | tar -xf - -C DIR". Each restores
// into an empty C: of its own. Counters: files/s and MB/s of each,
// "catchers_ratio" = wizard time / ktwinsvc time, "ratio" = wizard time /
// tar time.
//
// KT_BENCH_TREE names a tree to restore (else one of the first size of
// KT_BENCH_FILES files, default 100,000, is written).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_bench.h"
#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;

const char kAgentRunning[] = "Completed initialization of: Registration Manager";

// The agent of tree (its program given) on machine, serving target; waits
// (at most a minute) until its agent steps have started. ktwinsvc is in
// WinPE mode only with -winpe; the wizard always is.
Child StartWinpeAgent(const fs::path& tree, const char* program, const std::string& target,
                      const fs::path& machine, const std::string& log) {
  std::vector<std::string> arguments = {
      "-configuration.port=" + target.substr(target.rfind(':') + 1), "-drDebug",
      "-configuration.drDebugPath=C:\\", "-debug.debugOutput=INIT,CRITICAL"};
  if (std::string(program) == "ktwinsvc") arguments.push_back("-winpe");
  const Child child =
      Spawn((tree / "win" / "x86_64" / program).string(), arguments, machine.string(), log);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Read(tree / "log" / "kttrace.txt").find(kAgentRunning) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return child;
}

fs::path EmptyMachine(const fs::path& root) {
  fs::create_directories(root / "C");
  fs::create_directories(root / "X");
  std::ofstream(root / "machine.ini") << "[drives]\nC=C\nX=X\n";
  return root;
}

void BM_WizardRestoreWithCatchersAgainstKtwinsvcAndTar(benchmark::State& state) {
  RestoreBenchTree tree;
  if (!MakeRestoreBenchTree(state, "wizard_restore_bench", &tree)) return;
  const fs::path& root = tree.root;
  const uint64_t files = tree.files;
  std::vector<const char*> wizardPrograms = AgentPrograms();
  wizardPrograms.insert(wizardPrograms.end(), {"ktwinpem", "ktwingui.so"});
  MakeAppTree(root / "wizard", wizardPrograms, true);
  MakeAppTree(root / "plain", AgentPrograms(), true);
  RestoreBenchFiles bench;
  if (!BackUpAndTar(state, tree, &bench)) return;
  const std::string &peer = bench.peer, &log = bench.log, &store = bench.store;

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path wizardMachine = EmptyMachine(root / "wizard-machine");
  const fs::path plainMachine = EmptyMachine(root / "plain-machine");
  const std::string wizardTarget = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string plainTarget = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child wizard =
      StartWinpeAgent(root / "wizard", "ktwinpem", wizardTarget, wizardMachine, log);
  const Child plain = StartWinpeAgent(root / "plain", "ktwinsvc", plainTarget, plainMachine, log);
  for (auto _ : state) {
    const double wizardSeconds = TimedPeer(peer, {"restore", wizardTarget, "C:", "--store", store},
                                           wizardMachine, log, nullptr);
    const double plainSeconds = TimedPeer(peer, {"restore", plainTarget, "C:", "--store", store},
                                          plainMachine, log, nullptr);
    const double tarSeconds = Timed(HashingUntar(bench));
    if (wizardSeconds < 0 || plainSeconds < 0 || tarSeconds < 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    state.SetIterationTime(wizardSeconds);
    state.counters["files"] = static_cast<double>(files);
    RateCounters(state, "wizard", files, tree.megabytes, wizardSeconds);
    RateCounters(state, "ktwinsvc", files, tree.megabytes, plainSeconds);
    RateCounters(state, "tar", files, tree.megabytes, tarSeconds);
    state.counters["catchers_ratio"] = wizardSeconds / plainSeconds;
    state.counters["ratio"] = wizardSeconds / tarSeconds;
  }
  // The wizard waits for its operator: it is ended, not asked.
  kill(wizard.pid, SIGKILL);
  Reap(wizard, nullptr);
  StopAgent(plain);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(BM_WizardRestoreWithCatchersAgainstKtwinsvcAndTar)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
