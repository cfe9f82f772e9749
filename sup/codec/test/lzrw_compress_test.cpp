#include "sup/codec/lzrw_compress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sup/codec/compress_context.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "support/handle_runtime.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes FromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; *p; ++p) {
    if (*p == ' ') continue;
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    ++p;
  }
  return out;
}

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// A context record of its own, as the file copy layer keeps one; the work
// memory is exactly the specified size so that ASan sees any overrun.
struct Coder {
  Bytes work = Bytes(SVC_COMPRESS_WORK_SIZE, 0xCD);
  _tagSYSCOMPRESS context{work.data(), nullptr};

  // The destination is exactly source + 4 bytes.
  Bytes Compress(const Bytes& source) {
    Bytes out(source.size() + 4);
    uint32_t length = 0xDEAD;
    EXPECT_EQ(PrvCompressBlock(&context, source.data(), static_cast<uint32_t>(source.size()),
                               out.data(), &length),
              0u);
    EXPECT_LE(length, out.size());
    out.resize(length);
    return out;
  }

  // Decodes into exactly room bytes; the block is copied to a buffer of its
  // own length first.
  uint32_t Decompress(const Bytes& block, size_t room, Bytes* out) {
    Bytes in(block);
    out->assign(room, 0);
    uint32_t length = static_cast<uint32_t>(room);
    const uint32_t status = PrvDecompressBlock(&context, in.empty() ? nullptr : in.data(),
                                               static_cast<uint32_t>(in.size()),
                                               out->empty() ? nullptr : out->data(), &length);
    out->resize(status == 0 ? length : 0);
    return status;
  }

  void ExpectRoundTrip(const Bytes& source, const std::string& what) {
    const Bytes block = Compress(source);
    ASSERT_GE(block.size(), 4u) << what;
    if (block[0] == SVC_COMPRESS_FLAG_STORED)
      ASSERT_EQ(block.size(), source.size() + 4) << what;
    else
      ASSERT_LE(block.size(), source.size()) << what;
    Bytes back;
    ASSERT_EQ(Decompress(block, source.size(), &back), 0u) << what;
    ASSERT_TRUE(back == source) << what << ": decoded data differ";
  }
};

Bytes RandomBytes(std::mt19937& rng, size_t n, uint32_t alphabet) {
  Bytes out(n);
  std::uniform_int_distribution<uint32_t> pick(0, alphabet - 1);
  for (auto& b : out) b = static_cast<uint8_t>(pick(rng));
  return out;
}

// Text with repeated words, as trace files and catalog records look.
Bytes TextLike(std::mt19937& rng, size_t n) {
  static const char* const kWords[] = {"backup ", "volume ", "C:\\Windows\\", "System32 ",
                                       "file ",   "0x1F3A ", "session ",      "\r\n"};
  std::uniform_int_distribution<size_t> pick(0, 7);
  std::string s;
  while (s.size() < n) s += kWords[pick(rng)];
  s.resize(n);
  return FromString(s);
}

// Random data of every length from 0 to 70000, in shards so that each test
// stays short under the sanitizers.
class LzrwEveryLength : public ::testing::TestWithParam<size_t> {};

TEST_P(LzrwEveryLength, RandomDataRoundTrips) {
  constexpr size_t kLast = 70000, kShards = 20;
  Coder coder;
  std::mt19937 rng(7);
  const Bytes random = RandomBytes(rng, kLast + 1, 256);
  const size_t shard = GetParam();
  for (size_t n = shard; n <= kLast; n += kShards) {
    coder.ExpectRoundTrip(Bytes(random.begin(), random.begin() + n), "length " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, LzrwEveryLength, ::testing::Range<size_t>(0, 20));

TEST(LzrwBlock, KnownBlocks) {
  Coder coder;
  EXPECT_EQ(coder.Compress({}), (Bytes{1, 0, 0, 0}));

  // 108 bytes: three literals, five 18-byte copies (the first of phrase 0,
  // the item at offset 0), then fifteen literals too close to the end to
  // hash, seven of them in a last group whose missing items read as copies.
  const Bytes abc = coder.Compress(FromString(Repeat("abc", 36)));
  const Bytes expected = {0,    0,    0,    0,    0xF8, 0x00, 'a',  'b', 'c', 0x0F, 0x00, 0x0F,
                          0x03, 0x0F, 0x04, 0x0F, 0x05, 0x0F, 0x06, 'a', 'b', 'c',  'a',  'b',
                          'c',  'a',  'b',  0x80, 0xFF, 'c',  'a',  'b', 'c', 'a',  'b',  'c'};
  EXPECT_EQ(abc, expected);

  // "bac" and "kig" share a hash entry: the second "bac" finds the phrase
  // of "kig" and stays a literal, where "kid" leaves its copy alone. Both
  // then code the run of q through phrases of the run itself.
  EXPECT_EQ(coder.Compress(FromString("backigbac" + std::string(100, 'q'))),
            FromHex("00 00 00 00 00 7c 62 61 63 6b 69 67 62 61 63 71 0f 09 0f 0a 0f 0b 0f 0c 0f 0d"
                    " 71 00 ff 71 71 71 71 71 71 71 71"));
  EXPECT_EQ(coder.Compress(FromString("backidbac" + std::string(100, 'q'))),
            FromHex("00 00 00 00 40 1f 62 61 63 6b 69 64 00 00 71 0f 07 0f 08 0f 09 0f 0a 0f 0b"
                    " 71 71 71 c0 ff 71 71 71 71 71 71"));

  // 237 bytes end on the sixteenth item: the block ends without another
  // control word.
  const Bytes full = coder.Compress(FromString(Repeat("abc", 79)));
  ASSERT_EQ(full.size(), 4u + 2 + 3 + 13 * 2);
  EXPECT_EQ(full[4], 0xF8);
  EXPECT_EQ(full[5], 0xFF);
  Bytes back;
  ASSERT_EQ(coder.Decompress(full, 237, &back), 0u);
  EXPECT_EQ(back, FromString(Repeat("abc", 79)));
}

TEST(LzrwBlock, SmallAndIncompressibleSourcesAreStored) {
  Coder coder;
  std::mt19937 rng(7);
  for (size_t n : {1, 2, 3, 4, 5, 6, 17, 18, 100, 4096, 65536}) {
    // Single bytes repeat, but below 6 bytes nothing is coded at all.
    const Bytes source = n < 6 ? Bytes(n, 'z') : RandomBytes(rng, n, 256);
    const Bytes block = coder.Compress(source);
    ASSERT_EQ(block.size(), n + 4) << n;
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{1, 0, 0, 0})) << n;
    EXPECT_TRUE(std::equal(source.begin(), source.end(), block.begin() + 4)) << n;
  }
}

TEST(LzrwBlock, RoundTripsEveryKindOfSource) {
  Coder coder;
  std::mt19937 rng(42);
  struct Case {
    const char* what;
    Bytes source;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0}},
      {"start string", FromString("123456789012345678123456789012345678")},
      {"single byte run", Bytes(5000, 0)},
      {"run of 0xFF", Bytes(1 << 20, 0xFF)},
      {"two-letter alphabet", RandomBytes(rng, 70000, 2)},
      {"sixteen-letter alphabet", RandomBytes(rng, 70000, 16)},
      {"random", RandomBytes(rng, 70000, 256)},
      {"text 1 MiB", TextLike(rng, 1 << 20)},
      {"more than 4096 items", FromString(Repeat("0123456789abcdefghij", 3000))},
  };
  for (const Case& c : cases) coder.ExpectRoundTrip(c.source, c.what);
  // Compressible data really is compressed.
  EXPECT_LT(coder.Compress(Bytes(5000, 0)).size(), 700u);
}

TEST(LzrwBlock, RoundTripsLengthsAcrossEveryBoundary) {
  // Every length up to 2000 covers the stored sizes, the end game of the
  // last 18 bytes and the change from whole groups to single items at 288
  // bytes; longer lengths are sampled up to 70000.
  Coder coder;
  std::mt19937 rng(1);
  const Bytes random = RandomBytes(rng, 70001, 256);
  const Bytes mixed = RandomBytes(rng, 70001, 4);
  const Bytes text = TextLike(rng, 70001);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 2000; ++n) lengths.push_back(n);
  for (size_t n = 2001; n <= 70000; n += 1009) lengths.push_back(n);
  lengths.insert(lengths.end(), {65535, 65536, 65537, 70000});
  for (size_t n : lengths) {
    for (const Bytes* data : {&random, &mixed, &text}) {
      coder.ExpectRoundTrip(Bytes(data->begin(), data->begin() + n), "length " + std::to_string(n));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LzrwBlock, ContextsCarryNothingBetweenBlocks) {
  // A block decodes the same with a fresh context as with the one that
  // just coded something else.
  Coder a, b;
  std::mt19937 rng(3);
  const Bytes first = TextLike(rng, 30000), second = TextLike(rng, 30000);
  a.Compress(first);
  const Bytes block = a.Compress(second);
  EXPECT_EQ(block, b.Compress(second));
  Bytes back;
  ASSERT_EQ(b.Decompress(block, second.size(), &back), 0u);
  EXPECT_EQ(back, second);
}

TEST(LzrwBlock, DecodesHandMadeBlocks) {
  Coder coder;
  struct Case {
    const char* what;
    Bytes block;
    std::string expected;
  };
  const Case cases[] = {
      {"stored", {1, 0, 0, 0, 'h', 'i'}, "hi"},
      {"stored empty", {1, 0, 0, 0}, ""},
      {"stored with other flag bytes", {1, 9, 9, 9, 'x'}, "x"},
      // Flag bytes 1-3 and any byte 0 other than 1 mean compressed.
      {"compressed with other flag bytes", {0, 0xAA, 0xBB, 0xCC, 0xFE, 0xFF, 'q'}, "q"},
      {"flag 2 is compressed", {2, 0, 0, 0, 0xFE, 0xFF, 'q'}, "q"},
      {"copy of the start string", {0, 0, 0, 0, 0xFF, 0xFF, 0x0F, 0x00}, "123456789012345678"},
      {"short copy of the start string", {0, 0, 0, 0, 0xFF, 0xFF, 0x02, 0x00}, "12345"},
      // A copy of the literal just written overlaps itself and repeats it.
      {"run through an overlapping copy",
       {0, 0, 0, 0, 0xFE, 0xFF, 'x', 0x0F, 0x00},
       std::string(19, 'x')},
      {"copy of phrase 0 once an item set it",
       {0, 0, 0, 0, 0xFC, 0xFF, 'a', 'b', 0x01, 0x00},
       "ababab"},
      {"copy of phrase 1", {0, 0, 0, 0, 0xFC, 0xFF, 'a', 'b', 0x00, 0x01}, "abbbb"},
      {"control word with no items after it", {0, 0, 0, 0, 0xFE, 0xFF}, ""},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_EQ(coder.Decompress(c.block, 64, &out), 0u) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.what;
  }
}

TEST(LzrwBlock, CorruptBlocksAreRejectedWithinBounds) {
  Coder coder;
  struct Case {
    const char* what;
    Bytes block;
    size_t room;
    uint32_t status;
  };
  const Case cases[] = {
      {"empty block", {}, 16, SVC_BAD_ARGUMENT},
      {"three bytes", {1, 0, 0}, 16, SVC_BAD_ARGUMENT},
      {"control word cut", {0, 0, 0, 0, 0xFE}, 16, SVC_BAD_ARGUMENT},
      {"copy item cut", {0, 0, 0, 0, 0xFE, 0xFF, 'x', 0x0F}, 64, SVC_BAD_ARGUMENT},
      {"copy of a phrase not yet seen",
       {0, 0, 0, 0, 0xFE, 0xFF, 'x', 0x0F, 0x02},
       64,
       SVC_BAD_ARGUMENT},
      {"copy of its own phrase in the first items",
       {0, 0, 0, 0, 0xFE, 0xFF, 'x', 0x00, 0x01},
       64,
       SVC_BAD_ARGUMENT},
      {"copy of a high phrase", {0, 0, 0, 0, 0xFF, 0xFF, 0xF0, 0xFF}, 64, SVC_BAD_ARGUMENT},
      {"stored data larger than the room", {1, 0, 0, 0, 'a', 'b', 'c'}, 2, SVC_LENGTH_DIFFERS},
      {"literal beyond the room", {0, 0, 0, 0, 0xFC, 0xFF, 'a', 'b'}, 1, SVC_LENGTH_DIFFERS},
      {"copy beyond the room", {0, 0, 0, 0, 0xFE, 0xFF, 'x', 0x0F, 0x00}, 18, SVC_LENGTH_DIFFERS},
      {"no room at all", {0, 0, 0, 0, 0xFE, 0xFF, 'x'}, 0, SVC_LENGTH_DIFFERS},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(coder.Decompress(c.block, c.room, &out), c.status) << c.what;
  }

  // A real block cut short or given too little room fails wherever it is
  // cut (the fast group path and the single items alike).
  std::mt19937 rng(9);
  const Bytes source = TextLike(rng, 5000);
  const Bytes block = coder.Compress(source);
  ASSERT_EQ(block[0], 0);
  for (size_t cut = 4; cut < block.size(); cut += 7) {
    Bytes out;
    const uint32_t status =
        coder.Decompress(Bytes(block.begin(), block.begin() + cut), source.size(), &out);
    if (status == 0) {
      EXPECT_LT(out.size(), source.size()) << "cut at " << cut;
    } else {
      EXPECT_EQ(status, SVC_BAD_ARGUMENT) << "cut at " << cut;
    }
  }
  for (size_t room = 0; room < source.size(); room += 97) {
    Bytes out;
    EXPECT_EQ(coder.Decompress(block, room, &out), SVC_LENGTH_DIFFERS) << "room " << room;
  }
}

class CompressContextTest : public HandleRuntimeTest {
 protected:
  CompressContextTest() : HandleRuntimeTest(HANDLE_TYPE_COMPRESS) {}
};

TEST_F(CompressContextTest, HandleFormsCodeAndRelease) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcAllocateCompressionContext(&handle), 0u);
  EXPECT_EQ(handle >> 32, HANDLE_TYPE_COMPRESS);

  void* data = nullptr;
  ASSERT_EQ(SvcGetPointer(HANDLE_TYPE_COMPRESS, handle, &data), 0u);
  char description[64] = {};
  uint32_t size = 0;
  auto* context = static_cast<_tagSYSCOMPRESS*>(data);
  SvcGetMemoryDescription(context->workMemory, sizeof description, description, &size);
  EXPECT_STREQ(description, "Sup: Comp Buffer");
  EXPECT_GE(size, SVC_COMPRESS_WORK_SIZE);
  EXPECT_EQ(context->destination, nullptr);
  SvcPutPointer(HANDLE_TYPE_COMPRESS, handle, &data);

  const Bytes source = FromString(Repeat("the same words again ", 200));
  Bytes block(source.size() + 4), back(source.size());
  uint32_t length = 0;
  ASSERT_EQ(SvcCompress(handle, source.data(), static_cast<uint32_t>(source.size()), block.data(),
                        &length),
            0u);
  EXPECT_LT(length, source.size());
  uint32_t decoded = static_cast<uint32_t>(back.size());
  ASSERT_EQ(SvcDecompress(handle, block.data(), length, back.data(), &decoded), 0u);
  EXPECT_EQ(decoded, source.size());
  EXPECT_EQ(back, source);

  EXPECT_EQ(SvcReleaseCompressionContext(handle), 0u);
  EXPECT_EQ(SvcCompress(handle, source.data(), 10, block.data(), &length), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcReleaseCompressionContext(handle), SVC_BAD_HANDLE);
}

TEST_F(CompressContextTest, HandlesOfAnotherTypeAreRefused) {
  uint64_t other = 0;
  void* data = nullptr;
  ASSERT_EQ(SvcAllocateResource(0x10019, 16, "Sup: test", &other, &data), 0u);
  ASSERT_EQ(SvcSetResourceReady(0x10019, other), 0u);
  uint8_t byte = 0, block[8];
  uint32_t length = 0;
  EXPECT_EQ(SvcCompress(other, &byte, 1, block, &length), SVC_WRONG_HANDLE_TYPE);
  EXPECT_EQ(SvcReleaseCompressionContext(other), SVC_WRONG_HANDLE_TYPE);
  ASSERT_EQ(SvcSetResourceNotReady(0x10019, other, nullptr), 0u);
  ASSERT_EQ(SvcReleaseResource(0x10019, other), 0u);
}

TEST_F(CompressContextTest, InPlaceFormsRoundTripAndRefuseAWrongLength) {
  uint64_t handle = 0;
  void* context = nullptr;
  ASSERT_EQ(SvcAllocateCompressionContextEx(&handle, &context), 0u);
  ASSERT_NE(context, nullptr);

  std::mt19937 rng(5);
  const Bytes source = TextLike(rng, 40000);
  Bytes buffer(source);
  buffer.resize(source.size() + SvcGetCompressionExpandSizeEx());
  uint32_t compressed = 0;
  ASSERT_EQ(SvcCompressIntoSameBufferEx(0, context, buffer.data(),
                                        static_cast<uint32_t>(source.size()), &compressed),
            0u);
  ASSERT_LT(compressed, source.size());
  const Bytes block(buffer.begin(), buffer.begin() + compressed);

  // One byte more or less than the block holds: 194, buffer untouched.
  for (uint32_t expected : {uint32_t(source.size() - 1), uint32_t(source.size() + 1)}) {
    Bytes wrong(block);
    wrong.resize(expected > compressed ? expected : compressed);
    const Bytes before(wrong);
    uint32_t out = 0xAB;
    EXPECT_EQ(SvcDecompressIntoSameBufferEx(0, context, wrong.data(), compressed, expected, &out),
              SVC_LENGTH_DIFFERS)
        << expected;
    EXPECT_EQ(wrong, before) << expected;
    EXPECT_EQ(out, 0xABu);
  }

  buffer.resize(source.size());
  uint32_t decoded = 0;
  ASSERT_EQ(SvcDecompressIntoSameBufferEx(0, context, buffer.data(), compressed,
                                          static_cast<uint32_t>(source.size()), &decoded),
            0u);
  EXPECT_EQ(decoded, source.size());
  EXPECT_EQ(buffer, source);

  // The Ex coder on the pinned context gives the in-place result.
  Bytes direct(source.size() + 4);
  uint32_t length = 0;
  ASSERT_EQ(SvcCompressEx(0, context, source.data(), static_cast<uint32_t>(source.size()),
                          direct.data(), &length),
            0u);
  direct.resize(length);
  EXPECT_EQ(direct, block);

  uint32_t expand = 0;
  EXPECT_EQ(SvcGetCompressionExpandSize(&expand), 0u);
  EXPECT_EQ(expand, 4u);

  EXPECT_EQ(SvcReleaseCompressionContextEx(handle, &context), 0u);
  EXPECT_EQ(context, nullptr);
}

TEST_F(CompressContextTest, ReleaseExWithAForeignPointerReleasesNothing) {
  uint64_t handle = 0;
  void* context = nullptr;
  ASSERT_EQ(SvcAllocateCompressionContextEx(&handle, &context), 0u);
  int other = 0;
  void* wrong = &other;
  EXPECT_EQ(SvcReleaseCompressionContextEx(handle, &wrong), SVC_NOT_HANDLE_DATA);
  uint32_t count = 0;
  SvcGetResourceCountOfType(HANDLE_TYPE_COMPRESS, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(SvcReleaseCompressionContextEx(handle, &context), 0u);
}

}  // namespace
