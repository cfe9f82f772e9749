// Filling a 1 MiB data buffer in 64 KiB pieces, as a backup stream fills
// the buffers it sends: TQ::YIoBuffer (SetData, then AppendData) against a
// std::vector<unsigned char> with the same capacity reserved. Both buffers
// are reused across iterations. The "ratio" counter is YIoBuffer time /
// vector time, batches interleaved so both see the same machine state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/paired.h"
#include "sup++/net/y_io_buffer.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"

namespace {

constexpr uint32_t kPiece = 64 * 1024;
constexpr uint32_t kPieces = TQ::YIoBuffer::DEFAULT_DATA_SIZE / kPiece;

struct Runtime {
  Runtime() { ready = PrvInitMemoryList() == 0 && PrvInitHandleTables() == 0; }
  bool ready;
};

const unsigned char* Piece() {
  static std::vector<unsigned char> piece(kPiece, 0x5A);
  return piece.data();
}

void FillIoBuffer(TQ::YIoBuffer& buffer) {
  buffer.SetData(Piece(), kPiece, 1);
  for (uint32_t i = 1; i < kPieces; ++i) buffer.AppendData(Piece(), kPiece, 1);
  benchmark::DoNotOptimize(buffer.GetDataPtr());
}

void FillVector(std::vector<unsigned char>& vector) {
  vector.assign(Piece(), Piece() + kPiece);
  for (uint32_t i = 1; i < kPieces; ++i) vector.insert(vector.end(), Piece(), Piece() + kPiece);
  benchmark::DoNotOptimize(vector.data());
}

void BM_IoBufferFill(benchmark::State& state) {
  static Runtime runtime;
  TQ::YIoBuffer buffer;
  for (auto _ : state) FillIoBuffer(buffer);
  state.SetBytesProcessed(state.iterations() * TQ::YIoBuffer::DEFAULT_DATA_SIZE);
}

void BM_VectorFill(benchmark::State& state) {
  std::vector<unsigned char> vector;
  vector.reserve(TQ::YIoBuffer::DEFAULT_DATA_SIZE);
  for (auto _ : state) FillVector(vector);
  state.SetBytesProcessed(state.iterations() * TQ::YIoBuffer::DEFAULT_DATA_SIZE);
}

void BM_IoBufferOverVector(benchmark::State& state) {
  static Runtime runtime;
  TQ::YIoBuffer buffer;
  std::vector<unsigned char> vector;
  vector.reserve(TQ::YIoBuffer::DEFAULT_DATA_SIZE);
  Paired(
      state, 4, [&](int) { FillIoBuffer(buffer); }, [&](int) { FillVector(vector); });
}

}  // namespace

BENCHMARK(BM_IoBufferFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IoBufferOverVector)->Unit(benchmark::kMicrosecond);
