// The road of one incoming command inside the process: the service id to
// its instance (table of 64), the pin, the running-call count, the driver
// entry and the handler table, against a std::mutex-guarded
// std::unordered_map of service ids to std::function handler tables. The
// "ratio" counter is registry time / map time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "paired_run.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/net/io_buffer.h"
#include "sup/service/service_registry.h"

namespace {

// Times the same stream of commands through two dispatchers, each alone and then both paired. One
// Services object, built on first use, offers the same ids to the registry and to the map, and
// both roads write their ids into its one shared packet, so they must not run at the same time.
// The handlers do next to nothing, which leaves the lookup and the call as what is measured.
const uint32_t kServices = 8;
const uint32_t kCommands = 16;

// One store of the length, the same work as the map's lambdas, so the two roads differ only in how
// they get here.
uint32_t Handler(_tagSYSINS*, uint64_t, uint32_t length, _tagSYSCMD_HDR* packet) {
  packet->ccode = length;
  return 0;
}

// Indexed by command id. The entries must keep pace with kCommands: with fewer, the rest of the
// array would be null pointers.
const SYSSVC_HANDLER kTable[kCommands] = {
    Handler, Handler, Handler, Handler, Handler, Handler, Handler, Handler,
    Handler, Handler, Handler, Handler, Handler, Handler, Handler, Handler,
};

uint32_t Entry(_tagSYSINS* record, uint32_t, _tagVariant* arguments) {
  return SvcDispatchService(record, kCommands, kTable, arguments);
}

using MapHandler = std::function<uint32_t(uint64_t, uint32_t, _tagSYSCMD_HDR*)>;

// A few registered services with running instances, one connection record
// with a request buffer, and the same services in the map.
struct Services {
  Services() {
    PrvInitMemoryList();
    PrvInitHandleTables();
    for (uint32_t i = 0; i < kServices; ++i) {
      void* data = nullptr;
      uint64_t handle = 0;
      SvcAllocateResource(HANDLE_TYPE_INSTANCE, sizeof(_tagSYSINS), nullptr, &handle, &data);
      _tagSYSINS* record = static_cast<_tagSYSINS*>(data);
      record->handle = handle;
      record->driverEntry = Entry;
      record->state = 1;  // running
      // The record is marked ready and registered only after its handle, entry and state are
      // filled in.
      SvcSetResourceReady(HANDLE_TYPE_INSTANCE, handle);
      SvcRegisterService(record, "bench", 0x7E570000 + i, 1);
      std::vector<MapHandler>& table = map[0x7E570000 + i];
      for (uint32_t c = 0; c < kCommands; ++c)
        table.push_back([](uint64_t, uint32_t length, _tagSYSCMD_HDR* packet) {
          packet->ccode = length;
          return 0u;
        });
    }
    // Cleared before the buffer is attached, or the buffer pointer would be wiped. The handle
    // stays 0.
    memset(&connection, 0, sizeof(connection));
    SvcAllocateIOBuffer(0, 64, &connection.requestSlot.buffer);
    packet = SvcIOBufferPacket(connection.requestSlot.buffer);
    SvcSetCommandHeader(packet, 0x7E570000, 1);
    packet->commandLength = 64;
  }

  // For i = 11 this asks service 11 % 8 = 3 for command 11 % 16 = 11. The pairs repeat after 16
  // calls.
  uint32_t Registry(uint32_t i) {
    packet->serviceId = 0x7E570000 + i % kServices;
    packet->commandId = i % kCommands;
    return SvcExecuteServiceCommand(&connection);
  }

  uint32_t Map(uint32_t i) {
    packet->serviceId = 0x7E570000 + i % kServices;
    packet->commandId = i % kCommands;
    const std::vector<MapHandler>* table = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock);
      auto it = map.find(packet->serviceId);
      if (it == map.end()) return 59;
      // The pointer is used after the lock is dropped. That holds because the map does not change
      // once the constructor is done.
      table = &it->second;
    }
    uint32_t command = packet->commandId & 0xFFFF;
    if (command >= table->size()) return 36;
    return (*table)[command](connection.handle, packet->commandLength, packet);
  }

  _tagSYSCON connection;
  _tagSYSCMD_HDR* packet = nullptr;
  std::unordered_map<uint32_t, std::vector<MapHandler>> map;
  std::mutex lock;
};

Services& Table() {
  static Services services;
  return services;
}

void BM_ExecuteServiceCommand(benchmark::State& state) {
  Services& services = Table();
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(services.Registry(i++));
}

void BM_MutexMapDispatch(benchmark::State& state) {
  Services& services = Table();
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(services.Map(i++));
}

void BM_RegistryOverMap(benchmark::State& state) {
  Services& services = Table();
  // Separate counters, so both sides walk the same sequence of ids from 0.
  uint32_t a = 0, b = 0;
  Paired(
      state, [&] { benchmark::DoNotOptimize(services.Registry(a++)); },
      [&] { benchmark::DoNotOptimize(services.Map(b++)); });
  state.SetItemsProcessed(state.iterations() * kPairedBatch);
}

}  // namespace

BENCHMARK(BM_ExecuteServiceCommand);
BENCHMARK(BM_MutexMapDispatch);
BENCHMARK(BM_RegistryOverMap);
