// The storage-group road as a user runs it: the Exchange 2003 machine of
// scripts/app-machine with the first storage group's mailbox database
// grown to 1 GiB and 100 logs of 1 MiB, backed up whole by "ktspeer backup"
// of "Microsoft Exchange Server/First Storage Group" into a fresh store
// (ESE reads, the object stream, the store's data file with its MD5 and
// SHA-1); beside "tar -cf - FILES | tee >(md5sum) | sha1sum" of the same
// files in the same run.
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

void BM_StorageGroupAgainstTar(benchmark::State& state) {
  const uint64_t mib = 1 << 20;
  const uint64_t edbBytes = EnvNumber("KT_BENCH_EDB_MIB", 1024) * mib;
  const uint64_t logs = EnvNumber("KT_BENCH_LOGS", 100);
  const fs::path root =
      fs::temp_directory_path() / ("storage_group_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path machine = root / "machine", folder = machine / "F" / "Exchsrvr" / "mdbdata";
  const std::string log = (root / "bench.log").string(), store = (root / "store").string();
  fs::create_directories(root);
  if (Timed(std::string(KT_SOURCE_DIR) + "/scripts/app-machine \"" + machine.string() +
            "\" exchange2003 >/dev/null") < 0) {
    state.SkipWithError("scripts/app-machine failed");
    return;
  }
  // The machine's three logs make way for the benchmark's.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".log") fs::remove(entry.path());
  bool made = WriteNoise(folder / "priv1.edb", edbBytes);
  std::string files = "priv1.edb priv1.stm pub1.edb pub1.stm";
  for (uint64_t n = 1; n <= logs && made; ++n) {
    made = WriteNoise(folder / LogName(n), mib);
    files += " " + LogName(n);
  }
  if (!made) {
    state.SkipWithError("the database files could not be written");
    return;
  }
  // The storage-group agent alone: no volume agent answers the job.
  MakeAppTree(root / "app",
              {"ktwinsvc", "ktwinsup.so", "ktwindtb.so", "ktwinods.so", "ktwinex2.so"}, true);
  MakeAppTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  const std::string peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  const std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "app", target, machine, log);
  for (auto _ : state) {
    // tar first: the backup truncates the logs it has read.
    const double tar = Timed("tar -cf - -C \"" + folder.string() + "\" " + files +
                             " | tee >(md5sum >/dev/null) | sha1sum >/dev/null");
    const double full = TimedPeer(
        peer, {"backup", target, "Microsoft Exchange Server/First Storage Group", "--store", store},
        machine, log, nullptr);
    if (full < 0 || tar < 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    const double megabytes =
        static_cast<double>(edbBytes + logs * mib + 200000 + 300000 + 70000) / 1e6;
    state.SetIterationTime(full);
    state.counters["backup_s"] = full;
    state.counters["backup_MB/s"] = megabytes / full;
    state.counters["tar_s"] = tar;
    state.counters["tar_MB/s"] = megabytes / tar;
    state.counters["backup/tar"] = full / tar;
  }
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  StopAgent(agent);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}

BENCHMARK(BM_StorageGroupAgainstTar)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
