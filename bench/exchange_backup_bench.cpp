// The Exchange database road as a user runs it: the Exchange 2010 machine
// of scripts/app-machine with DB01 grown to a 1 GiB database file and 100
// logs of 1 MiB, backed up by "ktspeer backup" of "Exchange Server/DB01"
// into a fresh store, then incrementally after one new log; beside
// "tar -cf - FILES | tee >(md5sum) | sha1sum" of the same files (reads and
// hashes the same bytes once) in the same run.
//
// Counters: seconds and MB/s of each row, the ratio of each backup to tar
// of the files it reads, and the peak resident size (VmHWM) of ktwinsvc
// in MiB. KT_BENCH_EDB_MIB and KT_BENCH_LOGS change the sizes;
// KT_BENCH_KEEP keeps the folders.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_bench.h"
#include "sup/test/support/free_port.h"

namespace {

namespace fs = std::filesystem;

std::string LogName(uint64_t number) {
  char name[32];
  snprintf(name, sizeof name, "E%010llX.log", static_cast<unsigned long long>(number));
  return name;
}

void BM_ExchangeDatabaseAgainstTar(benchmark::State& state) {
  const uint64_t mib = 1 << 20;
  const uint64_t edbBytes = EnvNumber("KT_BENCH_EDB_MIB", 1024) * mib;
  const uint64_t logs = EnvNumber("KT_BENCH_LOGS", 100);
  const fs::path root =
      fs::temp_directory_path() / ("exchange_backup_bench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path machine = root / "machine", folder = machine / "F" / "DB01";
  const std::string log = (root / "bench.log").string(), store = (root / "store").string();
  fs::create_directories(root);
  if (Timed(std::string(KT_SOURCE_DIR) + "/scripts/app-machine \"" + machine.string() +
            "\" exchange2010 >/dev/null") < 0) {
    state.SkipWithError("scripts/app-machine failed");
    return;
  }
  bool made = WriteNoise(folder / "DB01.edb", edbBytes);
  for (uint64_t n = 1; n <= logs && made; ++n) made = WriteNoise(folder / "Logs" / LogName(n), mib);
  if (!made) {
    state.SkipWithError("the database files could not be written");
    return;
  }
  MakeAppTree(root / "app", AgentPrograms(), true);
  MakeAppTree(root / "peer", {"ktspeer", "ktwinsup.so"}, false);
  const std::string peer = (root / "peer" / "win" / "x86_64" / "ktspeer").string();
  const std::string target = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const Child agent = StartAgent(root / "app", target, machine, log);
  const std::string files = "DB01.edb Logs";
  for (auto _ : state) {
    const double full = TimedPeer(
        peer, {"backup", target, "Exchange Server/DB01", "--store", store}, machine, log, nullptr);
    const double tarFull = Timed("tar -cf - -C \"" + folder.string() + "\" " + files +
                                 " | tee >(md5sum >/dev/null) | sha1sum >/dev/null");
    WriteNoise(folder / "Logs" / LogName(logs + 1), mib);
    const double incremental = TimedPeer(
        peer, {"backup", target, "Exchange Server/DB01", "--store", store, "--incremental"},
        machine, log, nullptr);
    // An incremental backup reads the logs only.
    const double tarLogs = Timed("tar -cf - -C \"" + folder.string() +
                                 "\" Logs | tee >(md5sum >/dev/null) | sha1sum >/dev/null");
    if (full < 0 || incremental < 0 || tarFull < 0 || tarLogs < 0) {
      state.SkipWithError(("a run failed; see " + log).c_str());
      break;
    }
    const double fullMB = static_cast<double>(edbBytes + logs * mib + 64) / 1e6;
    const double logMB = static_cast<double>((logs + 1) * mib + 64) / 1e6;
    state.SetIterationTime(full);
    state.counters["full_s"] = full;
    state.counters["full_MB/s"] = fullMB / full;
    state.counters["tar_full_s"] = tarFull;
    state.counters["tar_full_MB/s"] = fullMB / tarFull;
    state.counters["full/tar"] = full / tarFull;
    state.counters["incremental_s"] = incremental;
    state.counters["incremental_MB/s"] = logMB / incremental;
    state.counters["tar_logs_s"] = tarLogs;
    state.counters["incremental/tar"] = incremental / tarLogs;
  }
  state.counters["ktwinsvc_VmHWM_MiB"] = VmHwmKiB(agent.pid) / 1024.0;
  StopAgent(agent);
  if (!getenv("KT_BENCH_KEEP")) fs::remove_all(root);
}

BENCHMARK(BM_ExchangeDatabaseAgainstTar)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
