// What the benchmarks that run the staged ktwinsvc and ktspeer as
// processes share: spawning with the machine root set, reaping with the
// peak resident size, a process's VmHWM, a tree's files and bytes,
// application folders of links to the staged programs (KT_STAGE_BIN), an
// agent's start and stop, timed shell and ktspeer runs, and the trees a
// benchmark works on.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sup/test/support/free_port.h"

extern char** environ;

struct Child {
  pid_t pid = -1;
};

// Starts program with args, its output into log; KT_MACHINE set.
inline Child Spawn(const std::string& program, const std::vector<std::string>& args,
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
inline int Reap(const Child& child, long* peak) {
  int status = 0;
  rusage usage{};
  if (wait4(child.pid, &status, 0, &usage) != child.pid) return -1;
  if (peak) *peak = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline long VmHwmKiB(pid_t pid) {
  std::istringstream status(Read("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

inline uint64_t TreeBytes(const std::filesystem::path& tree, uint64_t* files) {
  uint64_t bytes = 0;
  *files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
    if (entry.is_regular_file()) {
      ++*files;
      bytes += entry.file_size();
    }
  return bytes;
}

inline void LinkTree(const std::filesystem::path& bin, const std::vector<const char*>& programs) {
  std::filesystem::create_directories(bin);
  for (const char* program : programs)
    std::filesystem::create_symlink(std::filesystem::path(KT_STAGE_BIN) / program, bin / program);
  std::filesystem::create_directory_symlink(
      std::filesystem::path(KT_STAGE_BIN).parent_path().parent_path() / "resource",
      bin.parent_path().parent_path() / "resource");
  std::filesystem::create_directories(bin.parent_path().parent_path() / "log");
}

// An application tree of links to the staged programs; an agent's also
// gets the detection settings.
#ifdef KT_SOURCE_DIR
inline void MakeAppTree(const std::filesystem::path& tree, const std::vector<const char*>& programs,
                        bool agent) {
  LinkTree(tree / "win" / "x86_64", programs);
  if (!agent) return;
  std::filesystem::create_directories(tree / "config");
  std::filesystem::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini",
                             tree / "config" / "ktdetect.ini");
}
#endif

// The programs and modules an agent's application tree links to.
inline const std::vector<const char*>& AgentPrograms() {
  static const std::vector<const char*> programs = {"ktwinsvc",    "ktwinsup.so", "ktwindtb.so",
                                                    "ktwinods.so", "ktwinv60.so", "ktwinv52.so",
                                                    "ktwinv51.so", "ktwindrm.so", "ktwinmgd.so"};
  return programs;
}

// Starts the agent of tree on machine, serving target ("127.0.0.1:PORT"),
// and waits (at most a minute) until it runs; a start-up that never ends
// is reported by the run that follows.
inline Child StartAgent(const std::filesystem::path& tree, const std::string& target,
                        const std::filesystem::path& machine, const std::string& log) {
  const Child child =
      Spawn((tree / "win" / "x86_64" / "ktwinsvc").string(),
            {"-configuration.port=" + target.substr(target.rfind(':') + 1)}, machine.string(), log);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Read(tree / "log" / "kttrace.txt").find("Svc: ktwinsvc is running") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return child;
}

inline void StopAgent(const Child& child) {
  if (child.pid < 0) return;
  kill(child.pid, SIGTERM);
  Reap(child, nullptr);
}

#ifdef KT_SOURCE_DIR
// The storage-group agent alone (no volume agent answers the job) in
// root/app, serving machine, and ktspeer in root/peer: the agent started,
// *peer and *target set for the runs.
inline Child StartStorageGroupAgent(const std::filesystem::path& root,
                                    const std::filesystem::path& machine, const std::string& log,
                                    std::string* peer, std::string* target) {
  MakeAppTree(root / "app",
              {"ktwinsvc", "ktwinsup.so", "ktwindtb.so", "ktwinods.so", "ktwinex2.so"}, true);
  MakeAppTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  *peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  *target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  return StartAgent(root / "app", *target, machine, log);
}
#endif

// Runs a shell command line; its seconds, or a negative value on failure.
inline double Timed(const std::string& command) {
  const auto begin = std::chrono::steady_clock::now();
  const int code = system(("bash -c '" + command + "'").c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return code == 0 ? seconds : -1;
}

// A number from the environment, or fallback when it is not set.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* given = getenv(name);
  return given && *given ? std::stoull(given) : fallback;
}

// A file of size bytes that no compression or deduplication shortens.
inline bool WriteNoise(const std::filesystem::path& path, uint64_t size) {
  return Timed("head -c " + std::to_string(size) + " /dev/urandom > \"" + path.string() + "\"") >=
         0;
}

// The files/s and MB/s counters of one side's run, named after the side.
inline void RateCounters(benchmark::State& state, const std::string& side, uint64_t files,
                         double megabytes, double seconds) {
  state.counters[side + "_files/s"] = files / seconds;
  state.counters[side + "_MB/s"] = megabytes / seconds;
}

// The timed run's seconds and MB/s (and files/s when files is not 0)
// beside the alternative's, and their ratio; the run's time is the
// iteration's.
inline void CompareRuns(benchmark::State& state, double megabytes, uint64_t files,
                        const std::string& run, double runSeconds, const std::string& other,
                        double otherSeconds) {
  state.SetIterationTime(runSeconds);
  for (const auto& [name, seconds] : {std::pair(run, runSeconds), std::pair(other, otherSeconds)}) {
    state.counters[name + "_s"] = seconds;
    state.counters[name + "_MB/s"] = megabytes / seconds;
    if (files) state.counters[name + "_files/s"] = files / seconds;
  }
  state.counters[run + "/" + other] = runSeconds / otherSeconds;
}

#ifdef KT_SOURCE_DIR
// The Exchange 2003 machine of scripts/app-machine in a fresh folder named
// after the benchmark and the process id, for the storage-group agent's
// benchmarks: Serve starts the agent over it, End stops the agent (its
// VmHWM counted) and removes the folder unless KT_BENCH_KEEP is set.
struct Exchange2003Bench {
  std::filesystem::path root, machine;
  std::string log, store, peer, target;
  Child agent;

  // False after telling the state why.
  bool MakeMachine(benchmark::State& state, const std::string& name) {
    root = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    machine = root / "machine";
    log = (root / "bench.log").string();
    store = (root / "store").string();
    std::filesystem::create_directories(root);
    if (Timed(std::string(KT_SOURCE_DIR) + "/scripts/app-machine \"" + machine.string() +
              "\" exchange2003 >/dev/null") < 0) {
      state.SkipWithError("scripts/app-machine failed");
      return false;
    }
    return true;
  }
  void Serve() { agent = StartStorageGroupAgent(root, machine, log, &peer, &target); }
  void End(benchmark::State& state) {
    state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
    StopAgent(agent);
    if (!getenv("KT_BENCH_KEEP")) std::filesystem::remove_all(root);
  }
};
#endif

// A ktspeer run; its seconds, or a negative value on failure. peak gets its
// VmHWM in KiB.
inline double TimedPeer(const std::string& peer, const std::vector<std::string>& args,
                        const std::filesystem::path& machine, const std::string& log, long* peak) {
  const auto begin = std::chrono::steady_clock::now();
  const int code = Reap(Spawn(peer, args, machine.string(), log), peak);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return code == 0 ? seconds : -1;
}

// The tree sizes of KT_BENCH_FILES, a comma-separated list (default
// 100,000: about 1.5 GB).
inline std::vector<uint64_t> BenchTreeSizes() {
  std::vector<uint64_t> sizes;
  const char* given = getenv("KT_BENCH_FILES");
  std::istringstream list(given && *given ? given : "100000");
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) sizes.push_back(std::stoull(item));
  if (sizes.empty()) sizes.push_back(100000);
  return sizes;
}

#ifdef KT_SOURCE_DIR
// The tree at drive: a link to KT_BENCH_TREE when set, else a reference
// tree of files files written by scripts/reference-tree. False when the
// script fails.
inline bool MakeReferenceTree(const std::filesystem::path& drive, uint64_t files) {
  if (const char* given = getenv("KT_BENCH_TREE")) {
    std::filesystem::create_directory_symlink(std::filesystem::absolute(given), drive);
    return true;
  }
  const std::string command = std::string(KT_SOURCE_DIR "/scripts/reference-tree ") +
                              drive.string() + " " + std::to_string(files);
  return system(command.c_str()) == 0;
}
// The same with the first size of KT_BENCH_FILES.
inline bool MakeReferenceTree(const std::filesystem::path& drive) {
  return MakeReferenceTree(drive, BenchTreeSizes().front());
}
#endif

#ifdef KT_SOURCE_DIR
// A restore benchmark's tree: root, made anew in the temporary folder
// under the name and the process id, with the reference tree at
// root/source/C, whose files and megabytes are counted.
struct RestoreBenchTree {
  std::filesystem::path root, source, drive;
  uint64_t files = 0;
  double megabytes = 0;
};
// False, the benchmark skipped, when the tree script fails.
inline bool MakeRestoreBenchTree(benchmark::State& state, const std::string& name,
                                 RestoreBenchTree* tree) {
  tree->root = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(tree->root);
  tree->source = tree->root / "source";
  tree->drive = tree->source / "C";
  std::filesystem::create_directories(tree->source);
  if (!MakeReferenceTree(tree->drive)) {
    state.SkipWithError("scripts/reference-tree failed");
    return false;
  }
  tree->megabytes = static_cast<double>(TreeBytes(tree->drive, &tree->files)) / 1e6;
  return true;
}

// The untimed start of a restore benchmark in the tree's root: source's
// C: backed up through an agent of the application tree root/app into
// root/store by the ktspeer of root/peer, and tarred into root/tree.tar;
// root/untarred made for the tar side. False, the benchmark skipped and
// root removed, when the backup or the tar fails (their output in the log).
struct RestoreBenchFiles {
  std::string peer, log, store;
  std::filesystem::path tarFile, untarred;
};
inline bool BackUpAndTar(benchmark::State& state, const RestoreBenchTree& tree,
                         RestoreBenchFiles* files) {
  const std::filesystem::path& root = tree.root;
  const std::filesystem::path& source = tree.source;
  MakeAppTree(root / "app", AgentPrograms(), true);
  MakeAppTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  files->peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  files->log = (root / "bench.log").string();
  files->store = (root / "store").string();
  files->tarFile = root / "tree.tar";
  files->untarred = root / "untarred";
  std::filesystem::create_directories(files->untarred);
  const std::string first = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "app", first, source, files->log);
  const int backup = Reap(Spawn(files->peer, {"backup", first, "C:", "--store", files->store},
                                source.string(), files->log),
                          nullptr);
  StopAgent(agent);
  const std::string tar =
      "tar -cf \"" + files->tarFile.string() + "\" -C \"" + (source / "C").string() + "/\" .";
  if (backup == 0 && system(tar.c_str()) == 0) return true;
  state.SkipWithError(("the backup or the tar file failed; see " + files->log).c_str());
  std::filesystem::remove_all(root);
  return false;
}

// The tar side of a restore benchmark for bash: the tar file read once,
// hashed by md5sum and sha1sum and unpacked into untarred.
inline std::string HashingUntar(const RestoreBenchFiles& files) {
  return "tee >(md5sum >/dev/null) >(sha1sum >/dev/null) < \"" + files.tarFile.string() +
         "\" | tar -xf - -C \"" + files.untarred.string() + "\"";
}
#endif
