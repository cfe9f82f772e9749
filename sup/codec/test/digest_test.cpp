/*
 * Tests the MD5 and SHA-1 handles and the sign contexts built on a keyed SHA-1. One table of
 * function pointers per algorithm lets the same test bodies drive both digests through allocate,
 * update, finalise, reset and release. The sign tests feed a key and several parts into a context,
 * then compare the signature with a plain SHA-1 of the same bytes joined together. The fixture
 * brings up the memory list and the handle tables before each test and afterwards checks that no
 * handle of these types is left, so a test has to release what it allocates.
 */
#include "sup/codec/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sup/codec/sign.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace {

class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
  }
  void TearDown() override {
    for (uint32_t type : {HANDLE_TYPE_MD5, HANDLE_TYPE_SHA1, HANDLE_TYPE_SIGN}) {
      // Starting at 1 makes a query that fails without writing the count show up as a failure too,
      // instead of passing as zero.
      uint32_t count = 1;
      SvcGetResourceCountOfType(type, &count);
      EXPECT_EQ(count, 0u) << "test leaked handles of type " << std::hex << type;
    }
    // Teardown runs in the reverse order of SetUp: the handle tables go first, while the memory
    // list still exists.
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
};

// The entry points of one digest algorithm. textSize counts the terminating NUL, so the NUL
// belongs at textSize - 1 and the first byte beyond the text is at textSize.
struct Functions {
  const char* name;
  uint32_t (*allocate)(uint64_t*);
  uint32_t (*release)(uint64_t);
  uint32_t (*reset)(uint64_t);
  uint32_t (*update)(uint64_t, const void*, uint32_t);
  uint32_t (*finalize)(uint64_t, char*);
  uint32_t textSize;
};

const Functions kMd5 = {"MD5",        SvcMd5Allocate, SvcMd5Release,    SvcMd5Reset,
                        SvcMd5Update, SvcMd5Finalize, SVC_MD5_TEXT_SIZE};
const Functions kSha1 = {"SHA-1",       SvcSha1Allocate, SvcSha1Release,    SvcSha1Reset,
                         SvcSha1Update, SvcSha1Finalize, SVC_SHA1_TEXT_SIZE};

// The text exactly as written, and the guard bytes after it untouched.
std::string Finalize(const Functions& f, uint64_t handle) {
  char text[64];
  // The X filling makes an overrun visible: for SHA-1 the text ends with its NUL at index 40, and
  // index 41 must still hold an X.
  std::memset(text, 'X', sizeof text);
  const uint32_t status = f.finalize(handle, text);
  EXPECT_EQ(status, 0u) << f.name;
  // After a failure the buffer may have no NUL, so it is not turned into a string.
  if (status != 0) return "";
  EXPECT_EQ(text[f.textSize - 1], 0) << f.name;
  EXPECT_EQ(text[f.textSize], 'X') << f.name;
  return std::string(text);
}

TEST_F(DigestTest, KnownDigests) {
  const std::string million(1000000, 'a');
  struct Case {
    const Functions* f;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {&kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {&kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {&kMd5, million, "7707d6ae4e027c70eea2a935c2296f21"},
      {&kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {&kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {&kSha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    uint64_t handle = 0;
    ASSERT_EQ(c.f->allocate(&handle), 0u);
    // Fed in uneven pieces, so block boundaries fall inside updates.
    for (size_t at = 0, piece = 1; at < c.message.size(); at += piece, piece = piece * 3 + 1) {
      // The pieces grow as 1, 4, 13, 40, 121, and the last is cut to what remains. The first four
      // end at byte 58, so the fifth crosses the 64-byte block boundary. An empty message gets no
      // update at all.
      const size_t n = std::min(piece, c.message.size() - at);
      ASSERT_EQ(c.f->update(handle, c.message.data() + at, static_cast<uint32_t>(n)), 0u);
    }
    EXPECT_EQ(Finalize(*c.f, handle), c.digest) << c.f->name << " of " << c.message.size();
    // Reset starts the next message afresh.
    ASSERT_EQ(c.f->reset(handle), 0u);
    // This time the message goes in with a single update, so an equal digest also shows that the
    // splitting has no effect.
    ASSERT_EQ(c.f->update(handle, c.message.data(), static_cast<uint32_t>(c.message.size())), 0u);
    EXPECT_EQ(Finalize(*c.f, handle), c.digest) << c.f->name << " after reset";
    EXPECT_EQ(c.f->release(handle), 0u);
  }
}

TEST_F(DigestTest, AFinishedDigestTakesNothingUntilReset) {
  for (const Functions* f : {&kMd5, &kSha1}) {
    uint64_t handle = 0;
    ASSERT_EQ(f->allocate(&handle), 0u);
    char text[64];
    ASSERT_EQ(f->finalize(handle, text), 0u);
    // Finalising closes the digest to both update and a second finalise. Neither failure spoils
    // the handle, since a reset makes it usable again.
    EXPECT_EQ(f->update(handle, "abc", 3), SVC_DIGEST_FAILED) << f->name;
    EXPECT_EQ(f->finalize(handle, text), SVC_DIGEST_FAILED) << f->name;
    ASSERT_EQ(f->reset(handle), 0u);
    ASSERT_EQ(f->update(handle, "abc", 3), 0u);
    EXPECT_EQ(Finalize(*f, handle), f == &kMd5 ? "900150983cd24fb0d6963f7d28e17f72"
                                               : "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(f->release(handle), 0u);
  }
}

TEST_F(DigestTest, HandlesAreCheckedByType) {
  uint64_t md5 = 0, sha1 = 0;
  ASSERT_EQ(SvcMd5Allocate(&md5), 0u);
  ASSERT_EQ(SvcSha1Allocate(&sha1), 0u);
  // The upper 32 bits of a handle hold its type, which is how a call can tell a handle of the
  // wrong kind.
  EXPECT_EQ(md5 >> 32, HANDLE_TYPE_MD5);
  EXPECT_EQ(sha1 >> 32, HANDLE_TYPE_SHA1);
  char text[64];
  EXPECT_EQ(SvcSha1Update(md5, "a", 1), SVC_WRONG_HANDLE_TYPE);
  EXPECT_EQ(SvcMd5Finalize(sha1, text), SVC_WRONG_HANDLE_TYPE);
  // The refused release must leave the SHA-1 handle alive; its proper release at the end of the
  // test still succeeds.
  EXPECT_EQ(SvcMd5Release(sha1), SVC_WRONG_HANDLE_TYPE);
  EXPECT_EQ(SvcMd5Update(md5, nullptr, 1), SVC_BAD_ARGUMENT);
  // A null pointer is accepted when the length is zero, but not with a length of 1 as above.
  EXPECT_EQ(SvcMd5Update(md5, nullptr, 0), 0u);
  EXPECT_EQ(SvcMd5Release(md5), 0u);
  // Once released, the handle has the right type but no longer names anything, so the status
  // changes from wrong type to bad handle.
  EXPECT_EQ(SvcMd5Update(md5, "a", 1), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcMd5Release(md5), SVC_BAD_HANDLE);
  EXPECT_EQ(SvcSha1Release(sha1), 0u);
}

// SHA-1 hex text of a message through a handle.
std::string Sha1Text(const std::string& message) {
  uint64_t handle = 0;
  EXPECT_EQ(SvcSha1Allocate(&handle), 0u);
  SvcSha1Update(handle, message.data(), static_cast<uint32_t>(message.size()));
  char text[SVC_SHA1_TEXT_SIZE];
  SvcSha1Finalize(handle, text);
  SvcSha1Release(handle);
  // The array is copied into the returned string before it goes out of scope.
  return text;
}

class SignTest : public DigestTest {
 protected:
  const std::string key = "pack file key";
  // The empty middle part checks that a zero-length digest call succeeds and leaves the signature
  // unaffected.
  const std::string parts[3] = {"record one", "", "record two and more"};

  // A fresh context with the key and the parts fed in.
  uint64_t Prepared(bool verify) {
    // The caller must release the returned handle, or the leak check in the teardown fails the
    // test.
    uint64_t handle = 0;
    EXPECT_EQ(SvcSignAllocate(&handle), 0u);
    auto init = verify ? SvcSignInitializeForVerification : SvcSignInitializeForSigning;
    EXPECT_EQ(init(handle, static_cast<uint32_t>(key.size()), key.data()), 0u);
    for (const std::string& part : parts)
      EXPECT_EQ(SvcSignDigest(handle, static_cast<uint32_t>(part.size()), part.data()), 0u);
    return handle;
  }
};

TEST_F(SignTest, SignatureIsTheKeyedSha1AndVerifies) {
  const uint64_t signer = Prepared(false);
  char signature[SVC_SIGNATURE_SIZE + 4];
  std::memset(signature, 'X', sizeof signature);
  uint32_t length = 0;
  ASSERT_EQ(SvcSignFinalizeSigning(signer, &length, signature), 0u);
  EXPECT_EQ(length, 41u);
  EXPECT_EQ(signature[40], 0);
  EXPECT_EQ(signature[41], 'X');
  // The key and the parts are hashed back to back with no separator or length between them, so one
  // joined string gives the same digest.
  EXPECT_EQ(std::string(signature), Sha1Text(key + parts[0] + parts[1] + parts[2]));
  EXPECT_EQ(SvcSignRelease(signer), 0u);

  struct Case {
    const char* what;
    uint32_t length;
    std::string signature;
    uint32_t status;
  };
  // The explicit length keeps the NUL as the forty-first byte; building the string from the
  // pointer alone would stop at 40.
  const std::string good(signature, 41);
  std::string noNul = good, flipped = good;
  noNul[40] = '0';
  // Flipping the lowest bit changes one character to its neighbour, such as '4' to '5'.
  flipped[7] ^= 1;
  const Case cases[] = {
      {"the signature", 41, good, 0},
      {"length 40", 40, good, SVC_SIGNATURE_MISMATCH},
      {"length 42", 42, good + '\0', SVC_SIGNATURE_MISMATCH},
      {"only the terminator differs", 41, noNul, SVC_SIGNATURE_MISMATCH},
      {"one digit differs", 41, flipped, SVC_SIGNATURE_MISMATCH},
  };
  for (const Case& c : cases) {
    // Each case needs its own context, because a finalised digest cannot be finalised again.
    const uint64_t verifier = Prepared(true);
    EXPECT_EQ(SvcSignFinalizeVerification(verifier, c.length, c.signature.data()), c.status)
        << c.what;
    EXPECT_EQ(SvcSignRelease(verifier), 0u);
  }

  // Other data under the same key does not verify.
  uint64_t other = 0;
  ASSERT_EQ(SvcSignAllocate(&other), 0u);
  ASSERT_EQ(SvcSignInitializeForVerification(other, static_cast<uint32_t>(key.size()), key.data()),
            0u);
  // Same key, correct length and a genuine signature: only the data differ, so the mismatch comes
  // from the digest itself.
  ASSERT_EQ(SvcSignDigest(other, 3, "abc"), 0u);
  EXPECT_EQ(SvcSignFinalizeVerification(other, 41, good.data()), SVC_SIGNATURE_MISMATCH);
  EXPECT_EQ(SvcSignRelease(other), 0u);
}

TEST_F(SignTest, CallsInTheWrongStateGive3) {
  uint64_t handle = 0;
  ASSERT_EQ(SvcSignAllocate(&handle), 0u);
  char signature[SVC_SIGNATURE_SIZE];
  uint32_t length = 0;
  EXPECT_EQ(SvcSignDigest(handle, 3, "abc"), SVC_NOT_INITIALISED);
  EXPECT_EQ(SvcSignFinalizeSigning(handle, &length, signature), SVC_NOT_INITIALISED);
  EXPECT_EQ(SvcSignFinalizeVerification(handle, 41, signature), SVC_NOT_INITIALISED);
  // A context set up for verification refuses to sign, and the second half of the test shows the
  // reverse.
  ASSERT_EQ(SvcSignInitializeForVerification(handle, 3, "key"), 0u);
  EXPECT_EQ(SvcSignFinalizeSigning(handle, &length, signature), SVC_NOT_INITIALISED);
  EXPECT_EQ(SvcSignRelease(handle), 0u);

  ASSERT_EQ(SvcSignAllocate(&handle), 0u);
  ASSERT_EQ(SvcSignInitializeForSigning(handle, 3, "key"), 0u);
  EXPECT_EQ(SvcSignFinalizeVerification(handle, 41, signature), SVC_NOT_INITIALISED);
  // The refused verification just before did not consume the digest, so signing still succeeds.
  ASSERT_EQ(SvcSignFinalizeSigning(handle, &length, signature), 0u);
  // Finalising does not restart the digest.
  EXPECT_EQ(SvcSignFinalizeSigning(handle, &length, signature), SVC_DIGEST_FAILED);
  // The state is still signing, so the call passes the state check and fails in the finished
  // digest, giving 195 and not 3.
  EXPECT_EQ(SvcSignDigest(handle, 3, "abc"), SVC_DIGEST_FAILED);
  EXPECT_EQ(SvcSignRelease(handle), 0u);
  EXPECT_EQ(SvcSignDigest(handle, 3, "abc"), SVC_BAD_HANDLE);
}

}  // namespace
