// The file road as a user runs it, in one run per tree: a reference tree
// (scripts/reference-tree) as drive C: of ktwinsvc, backed up whole by
// "ktspeer backup" over loopback into a fresh store, backed up again
// unchanged, and restored ("ktspeer restore --to") to drive D:; beside
// "tar -cf - TREE | tee >(md5sum) | sha1sum" (reads and hashes the same
// bytes once), "tar -xf" of the same tree into an empty folder, and
// restic's full and unchanged backup of it (left out, with a note, where
// restic is not installed).
//
// Counters of each row: seconds, files/s and MB/s; the per-file time in
// microseconds of each (so that two trees' rows compare per file); the
// ratios to tar and to restic; the peak resident sizes (VmHWM) of ktwinsvc
// and of each ktspeer run, in MiB.
//
// KT_BENCH_FILES is a comma-separated list of tree sizes, one benchmark row
// each (default 100,000 files, about 1.5 GB; e.g. KT_BENCH_FILES=2000,20000).
// KT_BENCH_TREE names one tree to use instead; KT_BENCH_KEEP keeps the
// folders. A second benchmark runs the backups through btrfs snapshots, a
// third the incremental backups through the change journal beside restic.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/process_bench.h"
#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;
bool HasRestic() { return system("command -v restic >/dev/null 2>&1") == 0; }

// The repository's password, new for every run: the repository lives only
// as long as the run.
std::string RunPassword() {
  std::random_device random;
  std::string password;
  for (int i = 0; i < 4; ++i) password += std::to_string(random());
  return password;
}

struct Row {
  const char* name;
  double seconds;
};

void BM_FileRoadAgainstTarAndRestic(benchmark::State& state) {
  const uint64_t wanted = static_cast<uint64_t>(state.range(0));
  const fs::path root =
      fs::temp_directory_path() /
      ("backup_command_bench_" + std::to_string(getpid()) + "_" + std::to_string(wanted));
  fs::remove_all(root);
  const fs::path machine = root / "machine", drive = machine / "C", restored = machine / "D";
  fs::create_directories(restored);
  std::ofstream(machine / "machine.ini") << "[drives]\nC=C\nD=D\n";
  if (!MakeReferenceTree(drive, wanted)) {
    state.SkipWithError("scripts/reference-tree failed");
    return;
  }
  uint64_t files = 0;
  const double megabytes = static_cast<double>(TreeBytes(drive, &files)) / 1e6;
  MakeAppTree(root / "app", AgentPrograms(), true);
  MakeAppTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  const std::string peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  const std::string log = (root / "bench.log").string(), store = (root / "store").string();
  const std::string tree = drive.string(), tarFile = (root / "tree.tar").string();
  const fs::path untarred = root / "untarred";
  const bool restic = HasRestic();
  if (restic) {
    setenv("RESTIC_PASSWORD", RunPassword().c_str(), 1);
    setenv("RESTIC_CACHE_DIR", (root / "restic-cache").c_str(), 1);
    setenv("RESTIC_REPOSITORY", (root / "restic").c_str(), 1);
  }

  const std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "app", target, machine, log);
  for (auto _ : state) {
    long fullPeak = 0, rerunPeak = 0, restorePeak = 0;
    std::vector<Row> rows = {
        {"backup",
         TimedPeer(peer, {"backup", target, "C:", "--store", store}, machine, log, &fullPeak)},
        {"rerun",
         TimedPeer(peer, {"backup", target, "C:", "--store", store}, machine, log, &rerunPeak)},
        {"restore",
         TimedPeer(peer, {"restore", target, "C:", "--to", "D:\\restored", "--store", store},
                   machine, log, &restorePeak)},
        {"tar", Timed("tar -cf - -C \"" + tree +
                      "/\" . | tee >(md5sum >/dev/null) | sha1sum "
                      ">/dev/null")},
    };
    // Untimed: the archive that tar -x reads.
    fs::create_directories(untarred);
    if (Timed("tar -cf \"" + tarFile + "\" -C \"" + tree + "/\" .") < 0)
      rows.push_back({"tar_file", -1});
    rows.push_back(
        {"untar", Timed("tar -xf \"" + tarFile + "\" -C \"" + untarred.string() + "\"")});
    if (restic) {
      if (Timed("restic init --quiet >/dev/null") < 0) rows.push_back({"restic_init", -1});
      rows.push_back({"restic", Timed("restic backup --quiet \"" + tree + "\" >/dev/null")});
      rows.push_back({"restic_rerun", Timed("restic backup --quiet \"" + tree + "\" >/dev/null")});
    }
    bool failed = false;
    for (const Row& row : rows) failed |= row.seconds < 0;
    if (failed) {
      std::string which;
      for (const Row& row : rows)
        if (row.seconds < 0) which += std::string(" ") + row.name;
      state.SkipWithError(("failed:" + which + "; see " + log).c_str());
      break;
    }
    // The agent's machine adds its own files to C: (its system folder):
    // the restore gives back what C: holds now.
    uint64_t backedUp = 0, restoredFiles = 0;
    TreeBytes(drive, &backedUp);
    TreeBytes(restored / "restored", &restoredFiles);
    if (restoredFiles != backedUp)
      state.SkipWithError(("the restore lost files; see " + log).c_str());

    state.SetIterationTime(rows[0].seconds);
    state.counters["files"] = static_cast<double>(files);
    state.counters["MB"] = megabytes;
    double tar = 0, untar = 0, resticFull = 0, resticRerun = 0;
    for (const Row& row : rows) {
      const std::string name = row.name;
      if (name == "tar") tar = row.seconds;
      if (name == "untar") untar = row.seconds;
      if (name == "restic") resticFull = row.seconds;
      if (name == "restic_rerun") resticRerun = row.seconds;
      state.counters[name + "_s"] = row.seconds;
      state.counters[name + "_files/s"] = files / row.seconds;
      state.counters[name + "_MB/s"] = megabytes / row.seconds;
      state.counters[name + "_us/file"] = row.seconds * 1e6 / files;
    }
    state.counters["backup/tar"] = rows[0].seconds / tar;
    state.counters["restore/untar"] = rows[2].seconds / untar;
    if (restic) {
      state.counters["backup/restic"] = rows[0].seconds / resticFull;
      state.counters["rerun/restic_rerun"] = rows[1].seconds / resticRerun;
    }
    state.counters["ktspeer_backup_VmHWM_MiB"] = fullPeak / 1024.0;
    state.counters["ktspeer_rerun_VmHWM_MiB"] = rerunPeak / 1024.0;
    state.counters["ktspeer_restore_VmHWM_MiB"] = restorePeak / 1024.0;
  }
  if (!restic) state.SetLabel("restic is not installed: its rows are left out");
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  StopAgent(agent);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}

// A machine whose C: is a btrfs-volume drive holding a reference tree of
// wanted files, filled before the agent mounts it (a drive subvolume and
// a snapshot folder, as the agent makes them). False, with the reason in
// error, when it cannot be made.
struct BtrfsMachine {
  fs::path root, machine, drive, top;
  uint64_t files = 0;
  double megabytes = 0;
};
bool MakeBtrfsMachine(const std::string& name, uint64_t wanted, BtrfsMachine* out,
                      std::string* error) {
  out->root = fs::temp_directory_path() /
              (name + "_" + std::to_string(getpid()) + "_" + std::to_string(wanted));
  fs::remove_all(out->root);
  out->machine = out->root / "machine";
  out->drive = out->machine / "C";
  out->top = out->machine / "btrfs" / "C";
  fs::create_directories(out->drive);
  fs::create_directories(out->top);
  fs::create_directories(out->machine / "D");
  const uint64_t mib = 512 + wanted * 32 / 1000;
  std::ofstream(out->machine / "machine.ini")
      << "[drives]\nC=C\nD=D\n[volume:C]\nbtrfs=C.img\nsize=" << mib << "\n";
  const std::string image = (out->machine / "C.img").string(), top = out->top.string();
  if (Timed("truncate -s " + std::to_string(mib) + "M \"" + image + "\" && mkfs.btrfs -q \"" +
            image + "\" && mount -o loop \"" + image + "\" \"" + top +
            "\" && btrfs subvolume create \"" + top + "/drive\" >/dev/null && mkdir \"" + top +
            "/snapshots\"") < 0) {
    *error = "the btrfs image could not be made";
    return false;
  }
  const bool made = MakeReferenceTree(out->top / "drive", wanted);
  out->megabytes = static_cast<double>(TreeBytes(out->top / "drive", &out->files)) / 1e6;
  Timed("umount \"" + top + "\"");
  if (!made) *error = "scripts/reference-tree failed";
  return made;
}

bool HasBtrfs() {
  return geteuid() == 0 && Timed("command -v mkfs.btrfs >/dev/null") >= 0 &&
         access("/dev/loop-control", F_OK) == 0;
}

// The same road through btrfs snapshots: C: a btrfs-volume drive, so the
// agent reads every backup from a snapshot of it. Rows: the full backup,
// the unchanged rerun, tar+md5+sha1 of the live drive, and one snapshot
// taken by hand (its seconds). Skipped without loop devices or the btrfs
// tools.
void BM_FileRoadThroughBtrfsSnapshots(benchmark::State& state) {
  if (!HasBtrfs()) {
    state.SkipWithError("no loop devices or btrfs tools: btrfs snapshots not measured");
    return;
  }
  BtrfsMachine m;
  std::string error;
  if (!MakeBtrfsMachine("backup_command_btrfs_bench", static_cast<uint64_t>(state.range(0)), &m,
                        &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const fs::path root = m.root, machine = m.machine, drive = m.drive, top = m.top;
  const uint64_t files = m.files;
  const double megabytes = m.megabytes;
  MakeAppTree(root / "app", AgentPrograms(), true);
  MakeAppTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  const std::string peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  const std::string log = (root / "bench.log").string(), store = (root / "store").string();
  const std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "app", target, machine, log);
  for (auto _ : state) {
    long fullPeak = 0, rerunPeak = 0;
    const double full =
        TimedPeer(peer, {"backup", target, "C:", "--store", store}, machine, log, &fullPeak);
    const double rerun =
        TimedPeer(peer, {"backup", target, "C:", "--store", store}, machine, log, &rerunPeak);
    const double tar = Timed("tar -cf - -C \"" + drive.string() +
                             "/\" . | tee >(md5sum >/dev/null) | sha1sum >/dev/null");
    const std::string snap = top.string() + "/snapshots/bench";
    const double snapshot = Timed("btrfs subvolume snapshot -r \"" + top.string() + "/drive\" \"" +
                                  snap + "\" >/dev/null");
    Timed("btrfs subvolume delete \"" + snap + "\" >/dev/null");
    if (full < 0 || rerun < 0 || tar < 0 || snapshot < 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    state.SetIterationTime(full);
    state.counters["files"] = static_cast<double>(files);
    state.counters["MB"] = megabytes;
    state.counters["backup_s"] = full;
    state.counters["backup_files/s"] = files / full;
    state.counters["backup_us/file"] = full * 1e6 / files;
    state.counters["rerun_s"] = rerun;
    state.counters["tar_s"] = tar;
    state.counters["backup/tar"] = full / tar;
    state.counters["snapshot_s"] = snapshot;
    state.counters["ktspeer_backup_VmHWM_MiB"] = fullPeak / 1024.0;
    state.counters["ktspeer_rerun_VmHWM_MiB"] = rerunPeak / 1024.0;
  }
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  StopAgent(agent);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}

// Appends to the first ten files of one name each (in path order) of the
// tree: the change of both changed reruns.
bool EditTenFiles(const fs::path& tree) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (entry.is_regular_file() && fs::hard_link_count(entry.path()) == 1)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.size() < 10) return false;
  files.resize(10);
  for (const fs::path& file : files) std::ofstream(file, std::ios::app) << "edited";
  return true;
}

// The store's content files: each is a piece that travelled.
size_t StoreContents(const std::string& store) {
  size_t count = 0;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(fs::path(store) / "content", ignored);
       it != fs::recursive_directory_iterator(); ++it)
    count += it->is_regular_file();
  return count;
}

// Incremental backups through the change journal: C: a btrfs-volume drive,
// "ktspeer backup --incremental" full, unchanged and with ten files edited,
// beside restic's full, unchanged and ten-edited runs of the same tree into
// one repository (the same ten files edited again before its changed run).
// Rows: seconds, the pieces each ktspeer run added to the store, one
// snapshot taken by hand, and the peak resident sizes of ktwinsvc, each
// ktspeer run and each restic run.
void BM_IncrementalThroughTheJournal(benchmark::State& state) {
  if (!HasBtrfs()) {
    state.SkipWithError("no loop devices or btrfs tools: journal backups not measured");
    return;
  }
  BtrfsMachine m;
  std::string error;
  if (!MakeBtrfsMachine("backup_command_journal_bench", static_cast<uint64_t>(state.range(0)), &m,
                        &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  MakeAppTree(m.root / "app", AgentPrograms(), true);
  MakeAppTree(m.root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  const std::string peer = (m.root / "peer" / "win" / "x86_64" / "ktspeer").string();
  const std::string log = (m.root / "bench.log").string(), store = (m.root / "store").string();
  const std::string tree = m.drive.string();
  const bool restic = HasRestic();
  if (restic) {
    setenv("RESTIC_PASSWORD", RunPassword().c_str(), 1);
    setenv("RESTIC_CACHE_DIR", (m.root / "restic-cache").c_str(), 1);
    setenv("RESTIC_REPOSITORY", (m.root / "restic").c_str(), 1);
  }
  const std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(m.root / "app", target, m.machine, log);
  const std::vector<std::string> incremental = {
      "backup", target, "C:", "--store", store, "--incremental"};
  for (auto _ : state) {
    struct Run {
      const char* name;
      double seconds;
      long peak;
      size_t pieces;
    };
    std::vector<Run> runs;
    for (const char* name : {"incremental_full", "incremental_unchanged", "incremental_10"}) {
      if (std::string(name) == "incremental_10" && !EditTenFiles(m.drive)) {
        state.SkipWithError("the tree has fewer than ten files");
        break;
      }
      const size_t before = StoreContents(store);
      Run run{name, 0, 0, 0};
      run.seconds = TimedPeer(peer, incremental, m.machine, log, &run.peak);
      run.pieces = StoreContents(store) - before;
      runs.push_back(run);
    }
    if (restic) {
      if (Timed("restic init --quiet >/dev/null") < 0) runs.push_back({"restic_init", -1, 0, 0});
      for (const char* name : {"restic_full", "restic_unchanged", "restic_10"}) {
        if (std::string(name) == "restic_10") EditTenFiles(m.drive);
        Run run{name, 0, 0, 0};
        run.seconds =
            TimedPeer("/usr/bin/restic", {"backup", "--quiet", tree}, m.machine, log, &run.peak);
        runs.push_back(run);
      }
    }
    const std::string snap = m.top.string() + "/snapshots/bench";
    const double snapshot = Timed("btrfs subvolume snapshot -r \"" + m.top.string() +
                                  "/drive\" \"" + snap + "\" >/dev/null");
    Timed("btrfs subvolume delete \"" + snap + "\" >/dev/null");
    std::string failed;
    for (const Run& run : runs)
      if (run.seconds < 0) failed += std::string(" ") + run.name;
    if (!failed.empty() || snapshot < 0 || runs.size() < 3) {
      state.SkipWithError(("failed:" + failed + "; see " + log).c_str());
      break;
    }
    state.SetIterationTime(runs[2].seconds);
    state.counters["files"] = static_cast<double>(m.files);
    state.counters["MB"] = m.megabytes;
    state.counters["snapshot_s"] = snapshot;
    for (const Run& run : runs) {
      const std::string name = run.name;
      state.counters[name + "_s"] = run.seconds;
      state.counters[name + "_VmHWM_MiB"] = run.peak / 1024.0;
      if (name.rfind("incremental", 0) == 0)
        state.counters[name + "_pieces"] = static_cast<double>(run.pieces);
    }
    if (runs.size() == 6)
      for (size_t i = 0; i < 3; ++i)
        state.counters[std::string(runs[i].name) + "/restic"] =
            runs[i].seconds / runs[i + 3].seconds;
  }
  if (!restic) state.SetLabel("restic is not installed: its rows are left out");
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  StopAgent(agent);
  Timed("umount \"" + m.top.string() + "\" 2>/dev/null");
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(m.root);
}

void TreeSizes(benchmark::internal::Benchmark* benchmark) {
  for (uint64_t files : BenchTreeSizes()) benchmark->Arg(static_cast<int64_t>(files));
}

BENCHMARK(BM_FileRoadAgainstTarAndRestic)
    ->Apply(TreeSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_FileRoadThroughBtrfsSnapshots)
    ->Apply(TreeSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IncrementalThroughTheJournal)
    ->Apply(TreeSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
