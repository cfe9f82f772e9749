/*
 * Checks YMd5 and YSha1 through their one-shot static forms and as running objects fed piece by
 * piece. Known digests of the empty message and of "abc" serve as reference for most tests. The
 * others cover the terminator in string updates, the reset after finalizing, the folded 64-bit
 * result and the independence of copies.
 */
#include <gtest/gtest.h>

#include <string>

#include "sup++/codec/y_md5.h"
#include "sup++/codec/y_sha1.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup/core/memory.h"

namespace {

const char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
const char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
const char kSha1Empty[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// The memory list is set up before each test body and torn down after the body's locals are
// destroyed, so strings, heap blocks and digests made there live entirely within it.
class YDigestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PrvInitMemoryList(), 0u); }
  void TearDown() override { PrvDeinitMemoryList(); }
};

TEST_F(YDigestTest, StaticFormsGiveTheStandardDigests) {
  // A million bytes are exactly 15625 blocks of 64, so the padding has to go into a further block
  // of its own.
  const std::string million(1000000, 'a');
  // The length 3 leaves out the literal's terminator, so the block must hash like the text "abc".
  TQ::YHeapPtr<unsigned char> block(static_cast<const void*>("abc"), 3);
  struct Case {
    const char* what;
    std::string md5;
    std::string sha1;
    const char* md5Expected;
    const char* sha1Expected;
  };
  // All digests are computed while the table is built; copying them into std::string keeps them
  // valid after the temporaries are gone.
  const Case cases[] = {
      {"empty text", std::string(TQ::YMd5::Md5(TQ::YString(""))),
       std::string(TQ::YSha1::Sha1(TQ::YString(""))), kMd5Empty, kSha1Empty},
      {"text abc", std::string(TQ::YMd5::Md5(TQ::YString("abc"))),
       std::string(TQ::YSha1::Sha1(TQ::YString("abc"))), kMd5Abc, kSha1Abc},
      {"heap block abc", std::string(TQ::YMd5::Md5(block)), std::string(TQ::YSha1::Sha1(block)),
       kMd5Abc, kSha1Abc},
      {"empty heap block", std::string(TQ::YMd5::Md5(TQ::YHeapPtr<unsigned char>())),
       std::string(TQ::YSha1::Sha1(TQ::YHeapPtr<unsigned char>())), kMd5Empty, kSha1Empty},
      {"a million a", std::string(TQ::YMd5::Md5(million.data(), 1000000)),
       std::string(TQ::YSha1::Sha1(million.data(), 1000000)), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.md5, c.md5Expected) << c.what;
    EXPECT_EQ(c.sha1, c.sha1Expected) << c.what;
  }
}

// Update with a YString counts one byte more than the text, so "ab" moves the offset to 3. The
// static Md5 of the same YString hashes only the 2 characters, hence the two differ.
TEST_F(YDigestTest, StringUpdateHashesTheTerminatorToo) {
  TQ::YMd5 md5;
  md5.Update(TQ::YString("ab"));
  EXPECT_EQ(md5.GetOffset(), 3u);
  EXPECT_EQ(std::string(md5.Finalize()), std::string(TQ::YMd5::Md5("ab", 3)));
  EXPECT_NE(std::string(TQ::YMd5::Md5(TQ::YString("ab"))), std::string(TQ::YMd5::Md5("ab", 3)));
  EXPECT_EQ(std::string(TQ::YMd5::Md5(TQ::YString("ab"))), std::string(TQ::YMd5::Md5("ab", 2)));
}

// The second round starts without a Reset, so it gives the right digest only if Finalize restored
// the initial state. The two classes get "abc" split at different places, 1 + 2 and 2 + 1 bytes,
// which must not matter.
TEST_F(YDigestTest, FinalizeResetsForTheNextMessage) {
  TQ::YMd5 md5;
  TQ::YSha1 sha1;
  for (int message = 0; message < 2; ++message) {
    md5.Update("a", 1);
    md5.Update("bc", 2);
    sha1.Update("ab", 2);
    sha1.Update("c", 1);
    EXPECT_EQ(md5.GetOffset(), 3u);
    EXPECT_EQ(sha1.GetOffset(), 3u);
    EXPECT_EQ(std::string(md5.Finalize()), kMd5Abc) << message;
    EXPECT_EQ(std::string(sha1.Finalize()), kSha1Abc) << message;
    EXPECT_EQ(md5.GetOffset(), 0u);
    EXPECT_EQ(sha1.GetOffset(), 0u);
  }
  // Reset drops what was hashed so far.
  md5.Update("junk", 4);
  md5.Reset();
  EXPECT_EQ(md5.GetOffset(), 0u);
  EXPECT_EQ(std::string(md5.Finalize()), kMd5Empty);
}

TEST_F(YDigestTest, Finalize64bitFoldsTheDigestHalves) {
  TQ::YMd5 md5;
  // d41d8cd98f00b204 and e9800998ecf8427e, each read little-endian.
  EXPECT_EQ(md5.Finalize64bit(), 0x04b2008fd98c1dd4ull ^ 0x7e42f8ec980980e9ull);
  // Nothing resets md5 in between, so this digest also proves that Finalize64bit starts a new
  // message.
  md5.Update("abc", 3);
  EXPECT_EQ(md5.Finalize64bit(), 0xb04fd23c98500190ull ^ 0x727fe1287d3f96d6ull);
  EXPECT_EQ(md5.GetOffset(), 0u);
}

TEST_F(YDigestTest, CopiesCarryTheRunningStateAndGoOnAlone) {
  TQ::YMd5 md5;
  TQ::YSha1 sha1;
  md5.Update("ab", 2);
  sha1.Update("ab", 2);
  TQ::YMd5 md5Copy(md5);
  TQ::YSha1 sha1Copy(sha1);
  TQ::YMd5 md5Assigned;
  TQ::YSha1 sha1Assigned;
  // Assignment has to replace these 5 bytes and not add to them: the offset checked below is 2,
  // not 7.
  md5Assigned.Update("other", 5);
  md5Assigned = md5;
  sha1Assigned = sha1;
  EXPECT_EQ(md5Copy.GetOffset(), 2u);
  EXPECT_EQ(md5Assigned.GetOffset(), 2u);
  EXPECT_EQ(std::string(md5Copy.GetClassTag()), "YMd5");
  EXPECT_EQ(std::string(sha1Copy.GetClassTag()), "YSha1");

  // The originals are finished first. If a copy shared their state, its own "c" would follow a
  // finished or reset message and its digest would be wrong.
  md5.Update("c", 1);
  sha1.Update("c", 1);
  EXPECT_EQ(std::string(md5.Finalize()), kMd5Abc);
  EXPECT_EQ(std::string(sha1.Finalize()), kSha1Abc);
  for (TQ::YMd5* m : {&md5Copy, &md5Assigned}) {
    m->Update("c", 1);
    EXPECT_EQ(std::string(m->Finalize()), kMd5Abc);
  }
  for (TQ::YSha1* s : {&sha1Copy, &sha1Assigned}) {
    s->Update("c", 1);
    EXPECT_EQ(std::string(s->Finalize()), kSha1Abc);
  }
}

}  // namespace
