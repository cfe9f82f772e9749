// Writing pack files: the empty pack and its signature, the lives of a
// created pack, the cutting of files into chunks and their coding, stored
// names, and the handler road every byte takes.
#include "sup/file/pack_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sup/test/support/pack_fixture.h"

namespace {

// Sources are cut into chunks of this size. ShortReads also uses it to tell the read of a full
// chunk from the others.
constexpr uint32_t kMiB = 1048576;

// The 65 bytes are a header of 12 and a trailer of 53. The 41 in the trailer is what remains of it
// after its first 12 bytes.
TEST_F(PackTest, EmptyPackIs65BytesSignedOverKeyAndTrailerHead) {
  MakePack("empty.kpk", {});
  EXPECT_EQ(Content("empty.kpk").size(), 65u);
  const std::vector<Record> records = Records("empty.kpk");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].magic, PACK_MAGIC_HEADER);
  EXPECT_EQ(records[0].u32(8), 1u);
  EXPECT_EQ(records[1].magic, PACK_MAGIC_TRAILER);
  EXPECT_EQ(records[1].u32(8), 41u);
  ExpectSignedByTools("empty.kpk");

  // No key at all signs the records alone.
  uint64_t pack = 0;
  ASSERT_EQ(SvcPack2Open(0, Win("nokey.kpk").c_str(), 1, 0, nullptr, &pack), 0u);
  ASSERT_EQ(SvcPack2Finalize(pack), 0u);
  ASSERT_EQ(SvcPack2Close(pack), 0u);
  ExpectSignedByTools("nokey.kpk", "");
  MakeDir("out");
  ASSERT_EQ(SvcPack2Open(0, Win("nokey.kpk").c_str(), 0, 0, nullptr, &pack), 0u);
  // Opened without a key too, so the signature is checked against the records alone and must
  // match.
  EXPECT_EQ(SvcPack2Extract(pack, 0, Win("out").c_str()), 0u);
  EXPECT_EQ(SvcPack2Close(pack), 0u);
}

TEST_F(PackTest, ClosingUnfinalizedCreatedPackDeletesIt) {
  MakeFile("a.txt", "alpha");
  uint64_t pack = 0;
  ASSERT_EQ(Create("gone.kpk", &pack), 0u);
  // SvcPack2AddFile takes the source path as the stored name, and an absolute one is refused. The
  // next add succeeds, so this refusal does not spoil the pack.
  ASSERT_EQ(SvcPack2AddFile(pack, 0, Win("a.txt").c_str()), 36u) << "an absolute stored name";
  ASSERT_EQ(SvcPack2AddFileEx(pack, 0, Win("a.txt").c_str(), "a.txt", 1), 0u);
  // The file is on disk before the close, so its absence afterwards means it was deleted rather
  // than never written.
  EXPECT_TRUE(machine_.Exists("C/gone.kpk"));
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  EXPECT_FALSE(machine_.Exists("C/gone.kpk"));
}

TEST_F(PackTest, CallsOutOfTurnGive36AndChangeNothing) {
  MakeFile("a.txt", "alpha");
  MakePack("one.kpk", {{"a.txt", "a.txt"}});
  const std::string before = Content("one.kpk");

  uint64_t pack = 0;
  ASSERT_EQ(OpenForReading("one.kpk", &pack), 0u);
  // A pack opened for reading takes neither records nor a trailer. The comparison after the close
  // shows that its bytes stayed the same.
  EXPECT_EQ(SvcPack2AddFileEx(pack, 0, Win("a.txt").c_str(), "b.txt", 1), 36u);
  EXPECT_EQ(SvcPack2Finalize(pack), 36u);
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  EXPECT_EQ(Content("one.kpk"), before);

  ASSERT_EQ(Create("two.kpk", &pack), 0u);
  // Extracting from a pack being created gives 3, unlike the other calls out of turn, and the pack
  // can still be finalized.
  EXPECT_EQ(SvcPack2Extract(pack, 0, Win("out").c_str()), 3u);
  ASSERT_EQ(SvcPack2Finalize(pack), 0u);
  EXPECT_EQ(SvcPack2Finalize(pack), 36u) << "a second trailer";
  EXPECT_EQ(SvcPack2AddFileEx(pack, 0, Win("a.txt").c_str(), "a.txt", 1), 36u)
      << "a record after the trailer";
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  EXPECT_EQ(Content("two.kpk").size(), 65u);
  // The refused extraction did not even create its target folder.
  EXPECT_FALSE(machine_.Exists("C/out"));
}

TEST_F(PackTest, OpenFailuresLeaveNothingOpen) {
  MakeFile("text.kpk", "this is no pack at all");
  // Half of a 12-byte header. The explicit count is needed because the bytes contain a NUL, at
  // which a plain literal would end.
  machine_.MakeFile("C/short.kpk", std::string("\xEE\xFF\xAA\x0A\x0C\x00", 6));
  PackBytes().WriteTo(Host("header.kpk"));
  std::string longHeader = Content("header.kpk");
  // Byte 4 is the low byte of the record length, raised here from 12 to 13. The added "x" makes
  // the file really that long, so the length itself is refused with 191 instead of the end of the
  // file being met with 18.
  longHeader[4] = 13;
  machine_.MakeFile("C/long.kpk", longHeader + "x");
  const struct {
    const char* name;
    uint32_t status;
  } cases[] = {{"missing.kpk", 16}, {"text.kpk", 191}, {"short.kpk", 18}, {"long.kpk", 191}};
  for (const auto& c : cases) {
    // Starts at 1 to show that a failed open sets the handle to 0 rather than leaving it alone.
    uint64_t pack = 1;
    EXPECT_EQ(OpenForReading(c.name, &pack), c.status) << c.name;
    EXPECT_EQ(pack, 0u) << c.name;
  }
  uint64_t pack = 0;
  // Opening reads no further than the header, so a missing trailer only matters to the extraction.
  ASSERT_EQ(OpenForReading("header.kpk", &pack), 0u) << "a pack header alone opens";
  EXPECT_EQ(SvcPack2Close(pack), 0u);
}

// One row per source: its bytes, whether compression is asked, and the
// data records it must give.
TEST_F(PackTest, FilesAreCutIntoChunksAndCodedWhenThatHelps) {
  // What one data record must say: its raw length, found at offset 16, and its coding flag at
  // offset 8, which is 1 for compressed and 0 for raw.
  struct Chunk {
    uint32_t raw;
    uint32_t compressed;
  };
  // Random bytes do not shrink and are stored raw even when compression is asked. The zeros shrink
  // in both chunks, 1048576 and 5000, but stay raw when it is not asked.
  const struct {
    const char* name;
    std::string content;
    uint32_t compress;
    std::vector<Chunk> chunks;
  } cases[] = {
      {"empty", "", 1, {}},
      {"random-1MiB", Random(kMiB), 1, {{kMiB, 0}}},
      {"random-1MiB+1", Random(kMiB + 1), 1, {{kMiB, 0}, {1, 0}}},
      {"zeros", std::string(kMiB + 5000, '\0'), 1, {{kMiB, 1}, {5000, 1}}},
      {"zeros-raw", std::string(3000, '\0'), 0, {{3000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(c.name, c.content);
    const std::string pack = std::string(c.name) + ".kpk";
    MakePack(pack, {{c.name, c.name}}, c.compress);
    const std::vector<Record> records = Records(pack);
    // The three others are the pack header, the file header and the trailer; an empty source has
    // just these.
    ASSERT_EQ(records.size(), c.chunks.size() + 3);
    EXPECT_EQ(records[1].magic, PACK_MAGIC_FILE);
    EXPECT_EQ(records[1].u32(12), c.content.size());
    EXPECT_EQ(records[1].u32(16), 0u);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const Record& data = records[2 + i];
      EXPECT_EQ(data.magic, PACK_MAGIC_DATA);
      EXPECT_EQ(data.u32(8), c.chunks[i].compressed) << i;
      EXPECT_EQ(data.u32(16), c.chunks[i].raw) << i;
      // The stored length counts what follows the 20 bytes of the record head.
      EXPECT_EQ(data.u32(12), data.length - 20) << i;
      // A coded chunk must be strictly smaller than its raw bytes; a raw one has equal lengths.
      if (c.chunks[i].compressed)
        EXPECT_LT(data.u32(12), c.chunks[i].raw) << i;
      else
        EXPECT_EQ(data.u32(12), c.chunks[i].raw) << i;
    }
    EXPECT_EQ(records.back().magic, PACK_MAGIC_TRAILER);
    ExpectSignedByTools(pack);
  }
  // The raw record of random bytes is the source itself, byte for byte.
  const Record first = Records("random-1MiB.kpk")[2];
  // tail counts from 1, so + 21 skips the 20 bytes of head. The record starts at 12 + 32 = 44, and
  // its content begins with byte 65 in that count. head then keeps the trailer out of the
  // comparison.
  const std::string command = "tail -c +" + std::to_string(first.offset + 21) + " " +
                              Quoted(Host("random-1MiB.kpk")) + " | head -c " +
                              std::to_string(kMiB) + " | cmp -s - " + Quoted(Host("random-1MiB"));
  EXPECT_EQ(system(command.c_str()), 0);
}

TEST_F(PackTest, StoredNameDropsOneLeadingCwdButItsLengthCountsTheNameAsGiven) {
  MakeFile("f", "content");
  MakePack("cwd.kpk", {{"f", ".\\dir\\f"}, {"f", "plain"}});
  const std::vector<Record> records = Records("cwd.kpk");
  ASSERT_GE(records.size(), 5u);
  // The name as given, ".\dir\f", has 7 characters and a NUL: 20 + 8 = 28.
  EXPECT_EQ(records[1].length, 28u);
  // The stored name takes 6 of those 8 bytes, and the last two still hold the end of the name as
  // given. A reader must stop at the first NUL and find the next record by the length. The count
  // of 8 keeps the inner NULs in the expected string.
  EXPECT_EQ(records[1].bytes.substr(20), std::string("dir\\f\0f\0", 8));
  const Record& plain = records[3];
  EXPECT_EQ(plain.magic, PACK_MAGIC_FILE);
  EXPECT_EQ(plain.bytes.substr(20), std::string("plain\0", 6));
}

// Records a handler sees: every record comes in one write; nothing goes
// to disk and no chunk is coded, so gigabytes cost only their reading.
struct CountingHandler {
  // Reads the records as they pass. The context bytes begin with a pointer to this object, as in
  // every handler here that keeps state.
  static uint32_t Handle(uint32_t operation, _tagVariant* p, void* context) {
    CountingHandler* self = *static_cast<CountingHandler**>(context);
    if (operation == PACKIO_WRITE) {
      const auto* bytes = static_cast<const uint8_t*>(p[3].value.ptr);
      uint32_t magic = 0, length = 0, raw = 0;
      memcpy(&magic, bytes, 4);
      memcpy(&length, bytes + 4, 4);
      // A record carries its own length at offset 4, so a write of any other size is a record in
      // pieces or several at once.
      if (length != p[2].value.u32) ++self->split;
      if (magic == PACK_MAGIC_DATA) {
        memcpy(&raw, bytes + 16, 4);
        ++self->data;
        self->raw += raw;
      }
      // Reports success without writing, so the pack carries on as if the record were stored.
      return 0;
    }
    if (operation == PACKIO_COMPRESS) {
      p[3].value.u32 = p[1].value.u32;  // no gain: stored raw
      return 0;
    }
    // Counted and then passed on, so the pack file is really opened. A delete would raise the
    // count above the single open.
    if (operation == PACKIO_OPEN || operation == PACKIO_DELETE) ++self->files;
    return SvcPackDefaultIoHandler(operation, p, nullptr);
  }
  uint64_t data = 0;
  // Needs 64 bits, because the sum in the sparse test passes 4 GiB.
  uint64_t raw = 0;
  uint32_t split = 0;
  uint32_t files = 0;
};

TEST_F(PackTest, SparseFileOf4GiBAnd2MiBGives4098Chunks) {
  // 4096 chunks for the 4 GiB and 2 for the rest give 4098. A length cut to 32 bits would leave 2
  // MiB and only 2 chunks. The constant is widened before the shift for the same reason.
  const uint64_t length = (uint64_t{4} << 30) + 2 * kMiB;
  MakeFile("sparse");
  // Lengthens the file without writing data; the added part reads as zeros.
  ASSERT_EQ(truncate(Host("sparse").c_str(), static_cast<off_t>(length)), 0);
  CountingHandler counts;
  _tagPACK_CONTEXT context{};
  CountingHandler* self = &counts;
  // The context holds only this address, so counts must stay alive until the pack is closed.
  memcpy(context.bytes, &self, sizeof self);
  uint64_t pack = 0;
  ASSERT_EQ(SvcPack2OpenEx(0, Win("sparse.kpk").c_str(), 1, CountingHandler::Handle, &context, 3,
                           "key", &pack),
            0u);
  ASSERT_EQ(SvcPack2AddFileEx(pack, 0, Win("sparse").c_str(), "sparse", 1), 0u);
  ASSERT_EQ(SvcPack2Finalize(pack), 0u);
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  EXPECT_EQ(counts.data, 4098u);
  EXPECT_EQ(counts.raw, length);
  EXPECT_EQ(counts.split, 0u) << "a record written in pieces";
  EXPECT_EQ(counts.files, 1u) << "opened once, finalized so not deleted";
}

// A failed source read leaves a header without its data: the pack can
// then only be dropped.
class ShortReads : public platform::FileSystemWrapper {
 public:
  ShortReads() : FileSystemWrapper(platform::PosixFileSystem()) {}
  uint32_t ReadFile(HANDLE handle, void* buffer, uint32_t length, uint32_t* done) override {
    // Only the read of a full chunk fails. The 5-byte "small" could be read, so its refusal later
    // comes from the state of the pack.
    if (length == kMiB) return 23;  // a CRC error on the disk
    return FileSystemWrapper::ReadFile(handle, buffer, length, done);
  }
};

TEST_F(PackTest, FailedAddLeavesAPackThatCannotBeFinished) {
  MakeFile("big", Random(kMiB + 10));
  MakeFile("small", "small");
  uint64_t pack = 0;
  ASSERT_EQ(Create("broken.kpk", &pack), 0u);
  ShortReads failing;
  // Installed after the pack is created, and taken out again before failing goes out of scope.
  // Only an EXPECT stands between, so no early return can skip that.
  platform::SetFiles(&failing);
  EXPECT_NE(SvcPack2AddFileEx(pack, 0, Win("big").c_str(), "big", 1), 0u);
  platform::SetFiles(nullptr);
  // The source is readable again by now. A record after the unfinished file would leave its header
  // without the data it promises, so the pack refuses all but the close, which deletes it.
  EXPECT_EQ(SvcPack2AddFileEx(pack, 0, Win("small").c_str(), "small", 1), 36u);
  EXPECT_EQ(SvcPack2Finalize(pack), 36u);
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  EXPECT_FALSE(machine_.Exists("C/broken.kpk"));
}

// Holds the first file header's write until the close is seen waiting
// for the handle (the handle table's wait pauses through its seam).
struct HeldWrite {
  static uint32_t Handle(uint32_t operation, _tagVariant* p, void* context) {
    HeldWrite* self = *static_cast<HeldWrite**>(context);
    // The exchange comes last in the condition, so only a file header uses up the single hold.
    // Other writes pass, and the hold always falls inside an add.
    if (operation == PACKIO_WRITE && IsFileHeader(p[3].value.ptr) && !self->held.exchange(true)) {
      self->writing.set_value();
      // The limit turns a close that does not wait into a failed add instead of a test that hangs.
      if (self->release.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return 1460;  // the close never waited
      // The vector has no lock: the two threads add to it in turn only because the close waits for
      // the add, which is the very thing tested.
      self->order.push_back("write");
    }
    if (operation == PACKIO_CLOSE) self->order.push_back("close");
    return SvcPackDefaultIoHandler(operation, p, nullptr);
  }
  static bool IsFileHeader(const void* record) {
    uint32_t magic = 0;
    memcpy(&magic, record, sizeof magic);
    return magic == PACK_MAGIC_FILE;
  }
  // Pause gets no context, so it finds the object through this pointer, which must be set before
  // the wait can call it.
  static HeldWrite* current;
  // Time stands still for the wait, so no limit measured by this clock can run out while the write
  // is held.
  static uint64_t Clock() { return 0; }
  // Being called at all shows that the close is waiting, so this lets the write go. The wait may
  // pause many times, and a promise throws when set twice, hence the exchange.
  static void Pause(uint32_t) {
    if (!current->released.exchange(true)) current->go.set_value();
  }
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  std::promise<void> writing;
  std::promise<void> go;
  // Must be declared after go, because members are initialized in the order of their declaration
  // and this one takes its future from it.
  std::shared_future<void> release = go.get_future().share();
  std::vector<std::string> order;
};
HeldWrite* HeldWrite::current = nullptr;

TEST_F(PackTest, CloseWaitsForAnAddInProgress) {
  MakeFile("a.txt", "alpha");
  HeldWrite held;
  HeldWrite::current = &held;
  _tagPACK_CONTEXT context{};
  HeldWrite* self = &held;
  memcpy(context.bytes, &self, sizeof self);
  uint64_t pack = 0;
  ASSERT_EQ(
      SvcPack2OpenEx(0, Win("held.kpk").c_str(), 1, HeldWrite::Handle, &context, 3, "key", &pack),
      0u);
  // The launch policy forces a second thread; a deferred add would not start until add.get() and
  // the wait below would never end.
  std::future<uint32_t> add = std::async(std::launch::async, [&] {
    return SvcPack2AddFileEx(pack, 0, Win("a.txt").c_str(), "a.txt", 1);
  });
  // Makes sure the add is inside its write before the close begins; otherwise the close could come
  // first and have nothing to wait for.
  held.writing.get_future().wait();
  PrvSetHandleWaitClock(HeldWrite::Clock, HeldWrite::Pause);
  EXPECT_EQ(SvcPack2Close(pack), 0u);
  // Puts the usual clock and pause back before held goes away, as later waits must not reach it
  // through current.
  PrvSetHandleWaitClock(nullptr, nullptr);
  // The add finishes normally although the close was already waiting. The pack was never
  // finalized, so the close then deletes it.
  EXPECT_EQ(add.get(), 0u);
  EXPECT_EQ(held.order, (std::vector<std::string>{"write", "close"}));
  EXPECT_FALSE(machine_.Exists("C/held.kpk"));
}

}  // namespace
