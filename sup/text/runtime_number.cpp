// Alignment, byte swapping and random values.
#include "sup/text/runtime_number.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "sup/core/status.h"

namespace {

// Rounds numbers up, swaps their bytes and draws random values from one generator shared by the
// process. The generator is created and advanced under this lock. The 16-bit form gets its value
// through SvcGetRandomValue, so it must not hold the non-recursive lock itself.
std::mutex randomLock;

// Seeded once from the operating system's random source; the clock and the
// process id only when that source is not available.
std::mt19937 Seeded() {
  uint32_t seed[4];
  // A partial read counts as a failure too, and all four words are then replaced.
  if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    seed[0] = static_cast<uint32_t>(ts.tv_sec);
    seed[1] = static_cast<uint32_t>(ts.tv_nsec);
    seed[2] = static_cast<uint32_t>(getpid());
    seed[3] = 0x9E3779B9u;
  }
  std::seed_seq seq(seed, seed + 4);
  return std::mt19937(seq);
}

// REQUIRES: randomLock held.
std::mt19937& Generator() {
  static std::mt19937 instance = Seeded();
  return instance;
}

}  // namespace

SVCAPI uint32_t SvcAlignN(uint32_t alignment, uint32_t* value) {
  // Works only for powers of two, whose mask clears the low bits: 13 with alignment 8 gives 20 &
  // ~7 = 16.
  if (alignment != 0) *value = (*value + alignment - 1) & ~(alignment - 1);
  return SVC_OK;
}

SVCAPI uint32_t SvcAlign32(uint32_t* value) { return SvcAlignN(4, value); }

SVCAPI uint32_t SvcAlign64(uint32_t* value) { return SvcAlignN(8, value); }

SVCAPI uint16_t SvcSwapWord(uint16_t value) {
  return static_cast<uint16_t>(value << 8 | value >> 8);
}

SVCAPI uint32_t SvcSwapDword(uint32_t value) {
  // 0x11223344 becomes 0x44332211.
  return value << 24 | (value & 0xFF00) << 8 | (value >> 8 & 0xFF00) | value >> 24;
}

SVCAPI uint32_t SvcGetRandomValue(uint32_t* value) {
  std::lock_guard<std::mutex> hold(randomLock);
  std::mt19937& g = Generator();
  uint32_t v = 0;
  // Each draw supplies its low byte, the first ending up as the top byte.
  for (int i = 0; i < 4; ++i) v = v << 8 | (g() & 0xFF);
  *value = v;
  return SVC_OK;
}

SVCAPI uint16_t SvcGetRandomValue_Word() {
  uint32_t v;
  SvcGetRandomValue(&v);
  return static_cast<uint16_t>(v);
}
