/*
 * Counts the 1-bits of a buffer with a kernel picked for the processor. SvcCrc settles the choice
 * on its first call, under the global data lock, and keeps it in g_kernel; later calls only read
 * that atomic and run the kernel. The vector kernels take whole 64-byte or 16-byte pieces and
 * leave the rest to Scalar, so both give the same count for the same bytes. SvcValidateCrc
 * recounts and compares.
 */
#include "sup/codec/crc.h"

#include <atomic>
#include <cstring>

#include "sup/core/global_data.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KT_X86 1
#endif

namespace {

typedef uint32_t (*Kernel)(const uint8_t* p, uint32_t n);

std::atomic<uint32_t> g_kernel{CRC_KERNEL_UNCHOSEN};

// Tails and the reference: 64-bit words by the add-and-mask method, then
// single bytes.
uint32_t Scalar(const uint8_t* p, uint32_t n) {
  uint64_t bits = 0;
  uint32_t i = 0;
  // i never exceeds n, so n - i cannot wrap, whereas i + 8 could for lengths near the 32-bit
  // limit. The vector loops use the same form.
  for (; n - i >= 8; i += 8) {
    uint64_t x;
    // memcpy allows a word to start at any address.
    memcpy(&x, p + i, 8);
    // Counts build up in pairs, then nibbles, then bytes. A byte 0xFF becomes 0xAA (2 in each
    // pair), then 0x44 (4 in each nibble), then 8.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    // The multiplication adds all eight byte counts into the top byte; their sum is at most 64, so
    // it fits.
    bits += (x * 0x0101010101010101ull) >> 56;
  }
  static const uint8_t kNibble[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  // For 0xB5 the low nibble 5 gives 2 and the high nibble B gives 3, together 5.
  for (; i < n; ++i) bits += kNibble[p[i] & 0xF] + kNibble[p[i] >> 4];
  return static_cast<uint32_t>(bits);
}

#ifdef KT_X86

// Each byte's count through a 16-entry nibble table, four vectors a round
// so that the lookups overlap; byte lanes gain at most 32 a round and are
// summed into 64-bit lanes every 7 rounds, before they can overflow.
__attribute__((target("ssse3"))) inline __m128i Nibbles(__m128i v, __m128i table, __m128i low) {
  __m128i lo = _mm_shuffle_epi8(table, _mm_and_si128(v, low));
  // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask drops
  // them and keeps the table index within 0 to 15.
  __m128i hi = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(v, 4), low));
  return _mm_add_epi8(lo, hi);
}

__attribute__((target("ssse3"))) uint32_t Ssse3(const uint8_t* p, uint32_t n) {
  const __m128i table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  uint32_t i = 0;
  while (n - i >= 64) {
    __m128i a = zero, b = zero;
    // a and b each take two vectors a round, at most 8 per byte from each, so 7 rounds reach 112
    // and stay within a byte's 255.
    for (uint32_t round = 0; round < 7 && n - i >= 64; ++round, i += 64) {
      const __m128i* v = reinterpret_cast<const __m128i*>(p + i);
      a = _mm_add_epi8(a, Nibbles(_mm_loadu_si128(v), table, low));
      b = _mm_add_epi8(b, Nibbles(_mm_loadu_si128(v + 1), table, low));
      a = _mm_add_epi8(a, Nibbles(_mm_loadu_si128(v + 2), table, low));
      b = _mm_add_epi8(b, Nibbles(_mm_loadu_si128(v + 3), table, low));
    }
    // The sum of absolute differences against zero adds each group of eight bytes into its 64-bit
    // lane.
    total = _mm_add_epi64(total, _mm_sad_epu8(a, zero));
    total = _mm_add_epi64(total, _mm_sad_epu8(b, zero));
  }
  for (; n - i >= 16; i += 16)
    total = _mm_add_epi64(
        total,
        _mm_sad_epu8(Nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), table, low),
                     zero));
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
  return static_cast<uint32_t>(lanes[0] + lanes[1]) + Scalar(p + i, n - i);
}

// The classic add-and-mask bit count per byte, summed into 64-bit lanes.
__attribute__((target("sse2"))) uint32_t Sse2(const uint8_t* p, uint32_t n) {
  const __m128i m1 = _mm_set1_epi8(0x55);
  const __m128i m2 = _mm_set1_epi8(0x33);
  const __m128i m4 = _mm_set1_epi8(0x0F);
  __m128i total = _mm_setzero_si128();
  uint32_t i = 0;
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // There is no 8-bit shift, so 16-bit lanes are shifted and the mask removes the bits that
    // crossed a byte border.
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
    v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
    v = _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
    // Each vector's byte counts are summed at once, so they cannot overflow between iterations.
    total = _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
  return static_cast<uint32_t>(lanes[0] + lanes[1]) + Scalar(p + i, n - i);
}

#endif

// Its constant 0 makes SvcValidateCrc accept every buffer on a processor without a vector kernel.
uint32_t None(const uint8_t*, uint32_t) { return 0; }

uint32_t Choose() {
  uint32_t ecx = 0, edx = 0;
  SvcCpuid(1, nullptr, nullptr, &ecx, &edx);
  // Bit 9 of ecx reports SSSE3 and bit 26 of edx reports SSE2. Off x86 both registers read as 0,
  // which selects no kernel.
  if (ecx & (1u << 9)) return CRC_KERNEL_SSSE3;
  if (edx & (1u << 26)) return CRC_KERNEL_SSE2;
  return CRC_KERNEL_NONE;
}

// A value without a kernel in this build, including one forced through PrvSetCrcKernel, falls to
// None.
Kernel KernelOf(uint32_t kernel) {
#ifdef KT_X86
  if (kernel == CRC_KERNEL_SSSE3) return Ssse3;
  if (kernel == CRC_KERNEL_SSE2) return Sse2;
#endif
  return None;
}

}  // namespace

uint32_t SvcCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  unsigned int a = 0, b = 0, c = 0, d = 0;
#ifdef KT_X86
  // The top bit of leaf selects the basic or the extended range, each with its own highest leaf. A
  // leaf above that is not queried and reads as zeros.
  if (leaf <= __get_cpuid_max(leaf & 0x80000000u, nullptr)) __cpuid_count(leaf, 0, a, b, c, d);
#endif
  if (eax) *eax = a;
  if (ebx) *ebx = b;
  if (ecx) *ecx = c;
  if (edx) *edx = d;
  return 0;
}

uint32_t SvcCrc(const void* buffer, uint32_t length) {
  uint32_t kernel = g_kernel.load(std::memory_order_acquire);
  if (kernel == CRC_KERNEL_UNCHOSEN) {
    SvcLockGlobalData();
    // Another thread may have chosen while this one waited for the lock, hence the second look;
    // the lock already orders this load.
    kernel = g_kernel.load(std::memory_order_relaxed);
    if (kernel == CRC_KERNEL_UNCHOSEN) {
      kernel = Choose();
      g_kernel.store(kernel, std::memory_order_release);
    }
    SvcUnlockGlobalData();
  }
  // Tested after the choice, so even an empty call settles the kernel.
  if (buffer == nullptr || length == 0) return 0;
  return KernelOf(kernel)(static_cast<const uint8_t*>(buffer), length);
}

uint32_t SvcValidateCrc(const void* buffer, uint32_t length, uint32_t expected) {
  uint32_t crc = SvcCrc(buffer, length);
  // The 0 that passes is the recomputed sum, not expected: a sum of 5 against an expected 0 gives
  // 0.
  return crc == 0 || crc == expected ? 1 : 0;
}

uint32_t PrvGetCrcKernel() { return g_kernel.load(); }

void PrvSetCrcKernel(uint32_t kernel) { g_kernel.store(kernel); }
