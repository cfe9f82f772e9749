// File records through the backup object's pool of 32 entries
// (AddFileByHash, the sender sending each entry to the scripted volume agent
// over a loopback session and returning it to the pool) against a
// std::deque of 32 slots under a std::mutex and condition variables
// carrying the same 64-byte records to a consumer thread. Reports records
// per second of each and the ratio (pool / deque; above 1 is faster). The
// pool's caller polls every 500 ms once all entries are out, so the ratio
// shows what that poll and the round trips cost. The default moves 1000
// records per run; KT_BENCH_FULL=1 adds a run of 20000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/scripted_vam_agent.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kRecordSize = 64;
const size_t kSlots = ODS::YEntOdsVamObject::DEFAULT_BUFFER_COUNT;

// The sender's peer, for the whole run.
ScriptedVamAgent& TheAgent() {
  static ScriptedVamAgent agent("backup_queue_bench", "Backup queue bench");
  return agent;
}

// The backup object with its pool in sight.
class PoolObject : public ODS::YEntOdsVamBackupObject {
 public:
  // Every entry back in the pool.
  bool Idle() { return m_getQueue.GetFreeCount() == m_bufferCount; }
};

// A bounded exchange of record copies in the deque's usual form.
class StandardQueue {
 public:
  void Put(std::vector<uint8_t> record) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [this] { return m_records.size() < kSlots; });
    m_records.push_back(std::move(record));
    m_ready.notify_one();
  }
  // False once closed and empty.
  bool Take(std::vector<uint8_t>* record) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait(lock, [this] { return !m_records.empty() || m_closed; });
    if (m_records.empty()) return false;
    *record = std::move(m_records.front());
    m_records.pop_front();
    m_room.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_ready.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::condition_variable m_room;
  std::deque<std::vector<uint8_t>> m_records;
  bool m_closed = false;
};

double PerSecond(double count, Clock::duration time) {
  const double seconds = std::chrono::duration<double>(time).count();
  return seconds > 0 ? count / seconds : 0;
}

void BackupPool(benchmark::State& state) {
  ScriptedVamAgent& agent = TheAgent();
  const int64_t records = state.range(0);
  const std::vector<uint8_t> bytes(kRecordSize, 0x5A);
  const TQ::YHeapPtr<unsigned char> record(bytes.data(), kRecordSize, "bench record");
  Clock::duration pool{}, standard{};
  for (auto _ : state) {
    {
      // Without the agent's commit id the getter pulls nothing: only the
      // records flow.
      agent.ScriptOpen();
      PoolObject object;
      object.Open(agent.job.get(), ScriptedVamAgent::ObjectPath(), TQ::YGuid(),
                  TQ::YString("bench"), TQ::YString(""));
      const Clock::time_point start = Clock::now();
      for (int64_t i = 0; i < records; ++i) object.AddFileByHash(record);
      while (!object.Idle()) std::this_thread::yield();
      pool += Clock::now() - start;
      object.Close(0);
    }
    StandardQueue queue;
    const Clock::time_point start = Clock::now();
    std::thread consumer([&queue] {
      std::vector<uint8_t> taken;
      while (queue.Take(&taken)) benchmark::DoNotOptimize(taken.data());
    });
    for (int64_t i = 0; i < records; ++i) queue.Put(bytes);
    queue.Close();
    consumer.join();
    standard += Clock::now() - start;
  }
  const double moved = static_cast<double>(state.iterations()) * static_cast<double>(records);
  const double poolRate = PerSecond(moved, pool);
  const double standardRate = PerSecond(moved, standard);
  state.counters["pool_records_per_s"] = poolRate;
  state.counters["deque_records_per_s"] = standardRate;
  state.counters["ratio"] = standardRate > 0 ? poolRate / standardRate : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000);
  const char* full = std::getenv("KT_BENCH_FULL");
  if (full && full[0] == '1') b->Arg(20000);
}

}  // namespace

BENCHMARK(BackupPool)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
