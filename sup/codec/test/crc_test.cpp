// The packet checksum: every kernel gives the exact bit count for every
// length and alignment, and the kernel follows the processor's CPUID.
#include "sup/codec/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Clearing the lowest set bit on each round makes the inner loop run once per one bit, so 0x0F
// takes four rounds. It uses no vector code and so gives the kernels an independent answer.
uint32_t Reference(const uint8_t* p, size_t n) {
  uint32_t bits = 0;
  for (size_t i = 0; i < n; ++i)
    for (uint8_t b = p[i]; b; b &= static_cast<uint8_t>(b - 1)) ++bits;
  return bits;
}

class CrcKernel : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    // CPUID leaf 1 reports SSSE3 in ECX bit 9 and SSE2 in EDX bit 26. The skip returns before the
    // kernel is forced, because running one the processor lacks would fault.
    uint32_t ecx = 0, edx = 0;
    SvcCpuid(1, nullptr, nullptr, &ecx, &edx);
    if (GetParam() == CRC_KERNEL_SSSE3 && !(ecx & (1u << 9))) GTEST_SKIP() << "no SSSE3";
    if (GetParam() == CRC_KERNEL_SSE2 && !(edx & (1u << 26))) GTEST_SKIP() << "no SSE2";
    PrvSetCrcKernel(GetParam());
  }
  // The forced kernel outlives the test object, so it is undone here; otherwise the next test
  // would inherit it.
  void TearDown() override { PrvSetCrcKernel(CRC_KERNEL_UNCHOSEN); }
};

TEST_P(CrcKernel, FF01IsNineAndZerosAreZeroAtEveryAlignment) {
  // The highest offset is 63 and the reads reach 42 bytes past it, ending at 105 of 112.
  alignas(64) uint8_t buffer[64 + 48];
  for (uint32_t offset = 0; offset < 64; ++offset) {
    memset(buffer, 0, sizeof buffer);
    buffer[offset] = 0xFF;
    buffer[offset + 1] = 0x01;
    EXPECT_EQ(SvcCrc(buffer + offset, 2), 9u) << "offset " << offset;
    EXPECT_EQ(SvcCrc(buffer + offset + 2, 40), 0u) << "offset " << offset;
  }
}

TEST_P(CrcKernel, ExactBitCountForEveryLengthAndAlignment) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(1200);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (uint32_t offset = 0; offset < 16; ++offset)
    for (uint32_t length = 0; length <= 600; ++length)
      ASSERT_EQ(SvcCrc(data.data() + offset, length), Reference(data.data() + offset, length))
          << "offset " << offset << " length " << length;

  // All ones long enough to overflow byte lanes if they were not folded.
  std::vector<uint8_t> ones(100000, 0xFF);
  // Starting one byte in makes the buffer unaligned, and 99999 bytes still end inside the vector.
  // The total is 799992, while a byte lane holds at most 255.
  EXPECT_EQ(SvcCrc(ones.data() + 1, 99999), 99999u * 8);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CrcKernel, ::testing::Values(CRC_KERNEL_SSSE3, CRC_KERNEL_SSE2));

TEST(Crc, KernelIsChosenFromCpuidOnFirstUse) {
  PrvSetCrcKernel(CRC_KERNEL_UNCHOSEN);
  uint8_t byte = 0x0F;
  // Reading the choice does not make it; the SvcCrc call below does.
  EXPECT_EQ(PrvGetCrcKernel(), CRC_KERNEL_UNCHOSEN);
  SvcCrc(&byte, 1);
  uint32_t ecx = 0, edx = 0;
  SvcCpuid(1, nullptr, nullptr, &ecx, &edx);
  const uint32_t expected = (ecx & (1u << 9))    ? CRC_KERNEL_SSSE3
                            : (edx & (1u << 26)) ? CRC_KERNEL_SSE2
                                                 : CRC_KERNEL_NONE;
  EXPECT_EQ(PrvGetCrcKernel(), expected);

  // Without a kernel every buffer is "not checksummed", and validates.
  PrvSetCrcKernel(CRC_KERNEL_NONE);
  EXPECT_EQ(SvcCrc(&byte, 1), 0u);
  // The byte has four one bits, yet the count is 0, so even the unrelated checksum 0x99 is
  // accepted.
  EXPECT_EQ(SvcValidateCrc(&byte, 1, 0x99), 1u);
  PrvSetCrcKernel(CRC_KERNEL_UNCHOSEN);
}

TEST(Crc, ValidateAcceptsTheCountOrNoChecksum) {
  uint8_t data[6] = {0xFF, 0xFF, 0x03, 0, 0, 0};  // 0x12 bits
  ASSERT_EQ(SvcCrc(data, sizeof data), 0x12u);
  EXPECT_EQ(SvcValidateCrc(data, sizeof data, 0x12), 1u);
  EXPECT_EQ(SvcValidateCrc(data, sizeof data, 0x13), 0u);
  uint8_t zeros[40] = {};
  EXPECT_EQ(SvcValidateCrc(zeros, sizeof zeros, 0x13), 1u);  // a zero count is no checksum
  EXPECT_EQ(SvcCrc(nullptr, 0), 0u);
}

TEST(Crc, CpuidFillsOnlyTheGivenPlaces) {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  EXPECT_EQ(SvcCpuid(0, &eax, &ebx, &ecx, &edx), 0u);
  EXPECT_GE(eax, 1u) << "leaf 0 gives the highest leaf";
  char vendor[13] = {};
  // The vendor text lies in EBX, EDX, ECX order, and the thirteenth byte stays zero to end the
  // string.
  memcpy(vendor, &ebx, 4);
  memcpy(vendor + 4, &edx, 4);
  memcpy(vendor + 8, &ecx, 4);
  EXPECT_GT(strlen(vendor), 0u);
  EXPECT_EQ(SvcCpuid(1, nullptr, nullptr, nullptr, nullptr), 0u);
}

}  // namespace
