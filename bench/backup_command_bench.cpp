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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sup/test/support/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
};

// Starts program with args, its output into log; KT_MACHINE set.
Child Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& machine, const std::string& log) {
  setenv("KT_MACHINE", machine.c_str(), 1);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The exit code (-1 for a signal); peak gets the child's peak RSS in KiB.
int Reap(const Child& child, long* peak) {
  int status = 0;
  rusage usage{};
  if (wait4(child.pid, &status, 0, &usage) != child.pid) return -1;
  if (peak) *peak = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long VmHwmKiB(pid_t pid) {
  std::istringstream status(Read("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

uint64_t TreeBytes(const fs::path& tree, uint64_t* files) {
  uint64_t bytes = 0;
  *files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (entry.is_regular_file()) {
      ++*files;
      bytes += entry.file_size();
    }
  return bytes;
}

void LinkTree(const fs::path& bin, const std::vector<const char*>& programs) {
  fs::create_directories(bin);
  for (const char* program : programs)
    fs::create_symlink(fs::path(KT_STAGE_BIN) / program, bin / program);
  fs::create_directory_symlink(fs::path(KT_STAGE_BIN).parent_path().parent_path() / "resource",
                               bin.parent_path().parent_path() / "resource");
  fs::create_directories(bin.parent_path().parent_path() / "log");
}

void BM_KtspeerBackupAgainstTarAndHashes(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("backup_command_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path machine = root / "machine", drive = machine / "C";
  fs::create_directories(machine);
  const char* given = getenv("KT_BENCH_TREE");
  if (given) {
    fs::create_directory_symlink(fs::absolute(given), drive);
  } else {
    const char* files = getenv("KT_BENCH_FILES");
    const std::string command = std::string(KT_SOURCE_DIR "/scripts/reference-tree ") +
                                drive.string() + " " + (files ? files : "100000");
    if (system(command.c_str()) != 0) {
      state.SkipWithError("scripts/reference-tree failed");
      return;
    }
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
