// Extracting pack files: the round trip, refusals that leave the target as
// it was, crafted records and names, links in the target, and the handler's
// calls around each file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sup/codec/compress_context.h"
#include "sup/file/file_api.h"
#include "sup/file/pack_file.h"
#include "sup/test/support/pack_fixture.h"

namespace {

namespace fs = std::filesystem;

// The longest raw length a data record may have. A source of 2 * kMiB + 1 bytes therefore ends in
// a chunk of one byte, and a record claiming kMiB + 1 is refused with 191.
constexpr uint32_t kMiB = 1048576;

class PackExtractTest : public PackTest {
 protected:
  // A target holding one older file, and a copy of it to compare with.
  void MakeTarget() {
    MakeFile("target/old.txt", "older content");
    MakeFile("copy/old.txt", "older content");
  }
  // Needs MakeTarget first. The copy lies beside the target, so extracting into the target cannot
  // alter both. The "C/" is written out here, while MakeFile adds it.
  bool TargetUnchanged() const { return SameTree("C/target", "C/copy"); }
  std::vector<std::string> Listing(const std::string& relative) const {
    std::vector<std::string> names;
    // The iterator does not descend and gives no fixed order, hence the sort before a comparison.
    // A link is listed under its own name, without a look at where it leads.
    for (const auto& entry : fs::directory_iterator(Host(relative)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The sources cover the edges of chunking: no data at all, random bytes that end one byte into a
// third chunk, and zeros that fill three chunks exactly. The stored names mix a leading ".\",
// backslashes and a slash, and must all lead back to the same tree.
TEST_F(PackExtractTest, RoundTripRebuildsTheTreeWithoutStagingLeft) {
  MakeFile("src/empty");
  MakeFile("src/big", Random(2 * kMiB + 1));
  MakeFile("src/zeros", std::string(3 * kMiB, '\0'));
  MakeFile("src/a/b/nested.txt", "nested");
  MakeFile("src/a/second.txt", "second");
  MakePack("tree.kpk", {{"src/empty", "empty"},
                        {"src/big", "big"},
                        {"src/zeros", ".\\zeros"},
                        {"src/a/b/nested.txt", "a\\b\\nested.txt"},
                        {"src/a/second.txt", "a/second.txt"}});
  ExpectSignedByTools("tree.kpk");
  MakeDir("out");
  ASSERT_EQ(Extract("tree.kpk", "out"), 0u);
  EXPECT_TRUE(SameTree("C/src", "C/out"));
}

TEST_F(PackExtractTest, ExtractionCreatesAMissingTargetAndSubfolders) {
  MakeFile("f", "in a folder");
  MakePack("cwd.kpk", {{"f", ".\\dir\\f"}});
  ASSERT_EQ(Extract("cwd.kpk", "new/deep"), 0u);
  EXPECT_EQ(Content("new/deep/dir/f"), "in a folder");
  // Only the stored folder may be in the new target, so any staging entry left beside it would
  // fail here.
  EXPECT_EQ(Listing("new/deep"), std::vector<std::string>{"dir"});
}

// The handler's view of one extraction: operation 9 before a file is read
// (with its final path, nothing there yet), operation 10 once it is in
// place; a refusal from operation 9 is the result.
struct TargetCalls {
  // The context argument points at the copied context bytes, which begin with a pointer to this
  // object; hence the cast to a pointer to a pointer. The two extraction operations are answered
  // here, and all others go to the default handler.
  static uint32_t Handle(uint32_t operation, _tagVariant* p, void* context) {
    TargetCalls* self = *static_cast<TargetCalls**>(context);
    if (operation == PACKIO_BEFORE_EXTRACT || operation == PACKIO_AFTER_EXTRACT) {
      const std::string path = static_cast<const char*>(p[0].value.ptr);
      // Looked up during the call, because whether the file is there is exactly what changes
      // between operations 9 and 10. A result of 0 means that it exists.
      const bool there = SvcDoesFileExist(0, path.c_str()) == 0;
      self->calls.push_back(std::to_string(operation) + (there ? " there " : " absent ") + path);
      // The count goes up before it is compared, so refuseAt = 2 refuses the second file and the
      // default 0 refuses none. The refused call has already been recorded.
      if (operation == PACKIO_BEFORE_EXTRACT && ++self->before == self->refuseAt) return 77;
      return 0;
    }
    return SvcPackDefaultIoHandler(operation, p, nullptr);
  }
  std::vector<std::string> calls;
  uint32_t before = 0;
  uint32_t refuseAt = 0;
};

// Copies the pointer itself into the context, not the object, so the caller's TargetCalls must
// outlive the extraction. The key must be the one the pack was signed with, as another gives 197.
uint32_t ExtractWith(TargetCalls* calls, const std::string& pack, const std::string& directory) {
  _tagPACK_CONTEXT context{};
  memcpy(context.bytes, &calls, sizeof calls);
  uint64_t handle = 0;
  uint32_t status =
      SvcPack2OpenEx(0, pack.c_str(), 0, TargetCalls::Handle, &context, 8, "pack-key", &handle);
  if (status != 0) return status;
  status = SvcPack2Extract(handle, 0, directory.c_str());
  // The result of the close is dropped so that the caller sees the status of the extraction.
  SvcPack2Close(handle);
  return status;
}

TEST_F(PackExtractTest, HandlerHearsEachFinalPathBeforeAndAfterItsMove) {
  MakeFile("one", "1");
  MakeFile("two", "2");
  MakePack("calls.kpk", {{"one", "one"}, {"two", "sub\\two"}});
  MakeDir("out");
  TargetCalls calls;
  ASSERT_EQ(ExtractWith(&calls, Win("calls.kpk"), Win("out")), 0u);
  // Both operations 9 come before the first operation 10: no file is put in place until every file
  // has been announced. The second path also shows the stored "sub\two" joined to the target.
  const std::vector<std::string> expected = {"9 absent C:\\out\\one", "9 absent C:\\out\\sub\\two",
                                             "10 there C:\\out\\one", "10 there C:\\out\\sub\\two"};
  EXPECT_EQ(calls.calls, expected);
}

TEST_F(PackExtractTest, RefusalsLeaveTheTargetByteForByte) {
  MakeFile("first", Random(5000, 1));
  MakeFile("second", Random(3000, 2));
  // The first stored name is that of the file already in the target, so a file placed too early
  // would overwrite it and be noticed. Compression is off, which keeps the 5000 bytes as they are
  // in one data record.
  MakePack("good.kpk", {{"first", "old.txt"}, {"second", "second"}}, 0);
  const std::string good = Content("good.kpk");
  const std::vector<Record> records = Records("good.kpk");
  // Pack header, then file header and data for each of the two files, then the trailer. Index 2 is
  // thus the data of the first file.
  ASSERT_EQ(records.size(), 6u);

  // The trailer is 53 bytes long (an empty pack has 65, of which 12 are its header), so this cut
  // leaves every file record whole and only the signature is gone.
  std::string cut = good.substr(0, good.size() - 53);
  // The record starts at 12 + 28 = 40, as the file header is 20 bytes plus "old.txt" and its NUL.
  // The cut pack ends at byte 140, far short of the 5020 bytes of the record.
  std::string cutInData = good.substr(0, records[2].offset + 100);
  std::string flipped = good;
  // Skips the 20 bytes of record head and changes one bit of the content, at 40 + 20 + 1234 =
  // 1294. All lengths still hold, so only the signature can tell.
  flipped[records[2].offset + 20 + 1234] ^= 0x10;
  machine_.MakeFile("C/cut.kpk", cut);
  machine_.MakeFile("C/cutdata.kpk", cutInData);
  machine_.MakeFile("C/flipped.kpk", flipped);

  const struct {
    const char* name;
    const char* pack;
    const char* key;
    uint32_t status;
  } cases[] = {
      {"wrong key", "good.kpk", "other-key", 197},
      {"cut before the trailer", "cut.kpk", kKey, 18},
      {"cut inside a data record", "cutdata.kpk", kKey, 18},
      {"one flipped byte of raw data", "flipped.kpk", kKey, 197},
  };
  MakeTarget();
  for (const auto& c : cases) {
    EXPECT_EQ(Extract(c.pack, "target", c.key), c.status) << c.name;
    EXPECT_TRUE(TargetUnchanged()) << c.name;
  }
  TargetCalls calls;
  // The first file is accepted and the second refused, which shows that an accepted file still
  // waits for the others.
  calls.refuseAt = 2;
  EXPECT_EQ(ExtractWith(&calls, Win("good.kpk"), Win("target")), 77u);
  EXPECT_TRUE(TargetUnchanged()) << "the first file is not placed";
  // Must come last, since it does change the target. It proves that the refusals above were not
  // due to the pack, and that an existing file is replaced.
  EXPECT_EQ(Extract("good.kpk", "target"), 0u) << "the pack itself is sound";
  EXPECT_EQ(Content("target/old.txt"), Content("first"));
}

// "a/../x" is refused although it would end up inside the target: a ".." part is enough, wherever
// the path leads.
TEST_F(PackExtractTest, NamesThatLeaveTheTargetGive36AndWriteNothing) {
  const char* names[] = {"..\\x", "a/../x", "C:\\x", "\\x", "/x", "a:b", "a\\..", ""};
  MakeTarget();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Built by hand because SvcPack2AddFileEx refuses these names as well. The trailer is signed
    // with the right key, so the name is the only thing left to object to.
    PackBytes().File(name, 1).Data("x", 0, 1).Trailer(kKey).WriteTo(Host("crafted.kpk"));
    EXPECT_EQ(Extract("crafted.kpk", "target"), 36u);
    EXPECT_TRUE(TargetUnchanged());
    EXPECT_FALSE(machine_.Exists("C/x"));
    EXPECT_FALSE(machine_.Exists("C/a"));
  }
  uint64_t pack = 0;
  // Made only now: the loop above checks that C/x does not exist, and this source file has that
  // very path.
  MakeFile("x", "x");
  ASSERT_EQ(Create("named.kpk", &pack), 0u);
  for (const char* name : names)
    EXPECT_EQ(SvcPack2AddFileEx(pack, 0, Win("x").c_str(), name, 1), 36u) << name;
  ASSERT_EQ(SvcPack2Finalize(pack), 0u);
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  // The size of an empty pack, 12 + 53, so the refused adds wrote no record and did not stop the
  // pack from being finalized.
  EXPECT_EQ(Content("named.kpk").size(), 65u);
}

TEST_F(PackExtractTest, LinkInTheTargetGives36AndTheFolderBeyondIsUntouched) {
  MakeTarget();
  MakeFile("outside/there.txt", "outside");
  ASSERT_EQ(symlink(Host("outside").c_str(), Host("target/d").c_str()), 0);
  ASSERT_EQ(symlink(Host("outside/there.txt").c_str(), Host("target/file-link").c_str()), 0);
  // A new file below a linked folder, an existing file below it, and a link as the last part of
  // the path.
  for (const char* name : {"d\\f", "d/there.txt", "file-link"}) {
    SCOPED_TRACE(name);
    PackBytes().File(name, 1).Data("x", 0, 1).Trailer(kKey).WriteTo(Host("link.kpk"));
    EXPECT_EQ(Extract("link.kpk", "target"), 36u);
    EXPECT_EQ(Listing("outside"), std::vector<std::string>{"there.txt"});
    EXPECT_EQ(Content("outside/there.txt"), "outside");
    // The listing stands in for TargetUnchanged, because the target now holds two links that the
    // copy lacks. It also shows that the links were not replaced by files.
    EXPECT_EQ(Listing("target"), (std::vector<std::string>{"d", "file-link", "old.txt"}));
  }
}

TEST_F(PackExtractTest, RecordsThatBreakTheFormatGive191) {
  const std::string huge(kMiB + 1, 'z');
  struct Case {
    const char* name;
    PackBytes pack;
  };
  // Each pack breaks one rule and is otherwise consistent, so that the named rule gives the 191.
  // Some have no trailer, since reading must stop at the bad record before the end is reached.
  std::vector<Case> cases;
  cases.push_back({"unknown magic", PackBytes().Head(0x12345678, 8).Trailer(kKey)});
  cases.push_back({"data outside a file", PackBytes().Data("x", 0, 1).Trailer(kKey)});
  cases.push_back({"raw length 1 MiB + 1",
                   PackBytes().File("f", kMiB + 1).Data(huge, 0, kMiB + 1).Trailer(kKey)});
  cases.push_back({"name without NUL", PackBytes().File("f", 1, false).Data("x", 0, 1)});
  // Length 12 matches the bytes present, 8 of head and 4 of "abcd", but a data record needs 20
  // before its content.
  cases.push_back({"head below its kind", PackBytes().Head(PACK_MAGIC_DATA, 12).Raw("abcd")});
  cases.push_back({"file header past 4096 of name",
                   PackBytes().File(std::string(4096, 'n'), 1).Data("x", 0, 1)});
  // Two bytes follow the head, while the stored length says 1 and the raw length 2.
  cases.push_back({"stored length other than the record's",
                   PackBytes().File("f", 2).DataWithLengths("xy", 0, 1, 2)});
  cases.push_back({"raw flag with lengths that differ", PackBytes().File("f", 3).Data("xy", 0, 3)});
  cases.push_back({"raw length beyond the file", PackBytes().File("f", 1).Data("xy", 0, 2)});
  cases.push_back({"unknown coding flag", PackBytes().File("f", 2).Data("xy", 2, 2)});
  cases.push_back({"another kind inside a file", PackBytes().File("f", 2).File("g", 1)});
  cases.push_back({"pack header of 16", PackBytes().Header(16).Raw("pad!").Trailer(kKey)});
  // Again the length is true, 8 + 44 = 52, but it is one less than the 53 of a trailer.
  cases.push_back(
      {"trailer of 52", PackBytes().Head(PACK_MAGIC_TRAILER, 52).Raw(std::string(44, 0))});
  MakeTarget();
  for (const Case& c : cases) {
    c.pack.WriteTo(Host("crafted.kpk"));
    EXPECT_EQ(Extract("crafted.kpk", "target"), 191u) << c.name;
    EXPECT_TRUE(TargetUnchanged()) << c.name;
  }
}

TEST_F(PackExtractTest, ChunkThatExpandsToAnotherLengthGives194) {
  const std::string zeros(1000, '\0');
  uint64_t context = 0;
  ASSERT_EQ(SvcAllocateCompressionContext(&context), 0u);
  std::string block(zeros.size() + 4, '\0');
  // Goes in as the room in the block, 1004 bytes, and comes back as the length used, to which the
  // block is then cut.
  uint32_t coded = static_cast<uint32_t>(block.size());
  ASSERT_EQ(SvcCompress(context, zeros.data(), 1000, &block[0], &coded), 0u);
  SvcReleaseCompressionContext(context);
  block.resize(coded);
  ASSERT_LT(coded, 1000u);
  MakeTarget();
  // The file header and the data record agree on the wrong length, so the checks that give 191
  // find nothing. Only expanding the block to its 1000 bytes shows the difference, once above and
  // once below the claim.
  for (uint32_t raw : {999u, 1001u}) {
    PackBytes().File("f", raw).Data(block, 1, raw).Trailer(kKey).WriteTo(Host("expand.kpk"));
    EXPECT_EQ(Extract("expand.kpk", "target"), 194u) << raw;
    EXPECT_TRUE(TargetUnchanged()) << raw;
  }
  PackBytes().File("f", 1000).Data(block, 1, 1000).Trailer(kKey).WriteTo(Host("expand.kpk"));
  EXPECT_EQ(Extract("expand.kpk", "target"), 0u) << "the crafted pack itself is sound";
  EXPECT_EQ(Content("target/f"), zeros);
}

}  // namespace
