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

// Starts program with args, its output into log; KT_MACHINE set. The pid,
// or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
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
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code (-1 for a signal); peak gets the child's peak RSS in KiB.
int Reap(pid_t pid, long* peak) {
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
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

// An application tree: the staged programs, the message texts, a log
// folder, and for an agent the detection settings.
void LinkTree(const fs::path& tree, const std::vector<const char*>& programs, bool agent) {
  const fs::path bin = tree / "win" / "x86_64";
  fs::create_directories(bin);
  for (const char* program : programs)
    fs::create_symlink(fs::path(KT_STAGE_BIN) / program, bin / program);
  fs::create_directory_symlink(fs::path(KT_STAGE_BIN).parent_path().parent_path() / "resource",
                               tree / "resource");
  fs::create_directories(tree / "log");
  if (!agent) return;
  fs::create_directories(tree / "config");
  fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", tree / "config" / "ktdetect.ini");
}

// Starts the agent of tree on machine; its pid once it runs, or -1.
pid_t StartAgent(const fs::path& tree, const std::string& target, const fs::path& machine,
                 const std::string& log) {
  const pid_t pid = Spawn((tree / "win" / "x86_64" / "ktwinsvc").string(),
                          {"-configuration.port=" + target.substr(10)}, machine.string(), log);
  // A start-up that never ends is reported by the run that follows.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Read(tree / "log" / "kttrace.txt").find("Svc: ktwinsvc is running") == std::string::npos &&
         Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return pid;
}

void Stop(pid_t pid) {
  if (pid < 0) return;
  kill(pid, SIGTERM);
  Reap(pid, nullptr);
}

void BM_KtspeerRestoreAgainstTarAndHashes(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("restore_command_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path source = root / "source", drive = source / "C";
  const fs::path target = root / "target", restored = target / "C";
  fs::create_directories(source);
  fs::create_directories(restored);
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
  const std::vector<const char*> agentPrograms = {"ktwinsvc",    "ktwinsup.so", "ktwindtb.so",
                                                  "ktwinods.so", "ktwinv60.so", "ktwinv52.so",
                                                  "ktwinv51.so"};
  LinkTree(root / "app", agentPrograms, true);
  LinkTree(root / "second", agentPrograms, true);
  LinkTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  const std::string peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  const std::string log = (root / "bench.log").string(), store = (root / "store").string();
  const fs::path tarFile = root / "tree.tar", untarred = root / "untarred";
  fs::create_directories(untarred);

  // Untimed: the backup into the store, and the tar file.
  const std::string first = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const pid_t backupAgent = StartAgent(root / "app", first, source, log);
  const int backup =
      Reap(Spawn(peer, {"backup", first, "C:", "--store", store}, source.string(), log), nullptr);
  Stop(backupAgent);
  const std::string tar = "tar -cf \"" + tarFile.string() + "\" -C \"" + drive.string() + "/\" .";
  if (backup != 0 || system(tar.c_str()) != 0) {
    state.SkipWithError(("the backup or the tar file failed; see " + log).c_str());
    fs::remove_all(root);
    return;
  }

  const std::string second = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const pid_t agent = StartAgent(root / "second", second, target, log);
  for (auto _ : state) {
    long peak = 0;
    auto begin = Clock::now();
    const int restore =
        Reap(Spawn(peer, {"restore", second, "C:", "--store", store}, target.string(), log), &peak);
    const double restoreSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const std::string pipeline = "bash -c 'tee >(md5sum >/dev/null) >(sha1sum >/dev/null) < \"" +
                                 tarFile.string() + "\" | tar -xf - -C \"" + untarred.string() +
                                 "\"'";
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
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent) / 1024.0;
  Stop(agent);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(BM_KtspeerRestoreAgainstTarAndHashes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
