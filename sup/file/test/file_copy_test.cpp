// Copies between open files and by path on a temporary machine: the plain
// and the expanding transfer, replacing a target only after a whole copy,
// directory trees, and files past 4 GiB.
#include "sup/file/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/test/support/temp_machine.h"
#include "sup/codec/lzrw_compress.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"
#include "sup/test/support/file_layer_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kReadExisting = 13;
constexpr uint32_t kCreateAlways = 2159;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Fails every write once `budget` bytes have been written through it.
class FailingWrites : public platform::FileSystemWrapper {
 public:
  explicit FailingWrites(uint64_t budget)
      : FileSystemWrapper(platform::PosixFileSystem()), budget_(budget) {}
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    // A write larger than what is left is refused whole, with a count of 0, and the budget stays
    // as it is, so a smaller write can still pass later: with 100 bytes left, 60 pass, 50 more
    // fail and 40 pass.
    if (budget_ < length) {
      *done = 0;
      return 112;  // the disk is full
    }
    budget_ -= length;
    return FileSystemWrapper::WriteFile(handle, buffer, length, done);
  }

 private:
  uint64_t budget_;
};

// Writes of zeros only move the position, so that a copy of a sparse file
// stays sparse and the test needs no gigabytes of disk. One thread.
class HolesForZeros : public platform::FileSystemWrapper {
 public:
  // One copy buffer of zeros is enough to compare a write of up to that length; WriteFile passes
  // longer ones through without looking at them.
  HolesForZeros() : FileSystemWrapper(platform::PosixFileSystem()), zeros_(SVC_COPY_BUFFER_SIZE) {}
  uint32_t SetFilePointer(HANDLE handle, uint64_t offset, uint64_t* position) override {
    // WriteFile is given no offset, so the last position set is kept here for each handle.
    at_[handle] = offset;
    return FileSystemWrapper::SetFilePointer(handle, offset, position);
  }
  // A write of real data leaves at_ at that write's start, since only SetFilePointer changes it.
  // Zeros that follow land in the right place only if the caller sets the position before each
  // write.
  uint32_t WriteFile(HANDLE handle, const void* buffer, uint32_t length, uint32_t* done) override {
    if (length > zeros_.size() || memcmp(buffer, zeros_.data(), length) != 0)
      return FileSystemWrapper::WriteFile(handle, buffer, length, done);
    uint64_t position = 0;
    *done = length;
    // This calls the override above, so at_ advances together with the real position. Moving the
    // position does not lengthen a POSIX file by itself; a later write of real data beyond it
    // does.
    return SetFilePointer(handle, at_[handle] + length, &position);
  }

 private:
  std::vector<char> zeros_;
  std::map<HANDLE, uint64_t> at_;
};

// The tests see a file from two sides: the service gets C:\tmp\a, while Host, MakeFile and Content
// take the same file as tmp/a, relative to the folder that stands for drive C.
class FileCopyTest : public FileLayerTest {
 protected:
  std::vector<std::string> Entries(const std::string& relative) const {
    std::vector<std::string> names;
    // The names come in the order of the directory iterator, which is unspecified, so a direct
    // comparison with a list is only dependable for a folder of at most one entry.
    for (const auto& entry : fs::directory_iterator(Host(relative)))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Copies source to target through the handle functions.
  uint32_t CopyHandles(const char* source, const char* target, bool expand, uint32_t length) {
    uint64_t in = 0, out = 0;
    EXPECT_EQ(SvcOpenFile(0, source, kReadExisting, &in), 0u);
    EXPECT_EQ(SvcOpenFile(0, target, kCreateAlways, &out), 0u);
    uint32_t status = expand ? SvcCopyAndDecompressFileToFileEx(in, 0, out, 0, length)
                             : SvcCopyFileToFileEx(in, 0, out, 0, length);
    // Both handles are closed after a failed copy too, so the caller can read the target from the
    // host at once and the next copy can open the same names again.
    SvcCloseFile(in);
    SvcCloseFile(out);
    return status;
  }
};

// Long contents compare without printing them.
void ExpectSame(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  // The form with four iterators stops at the end of the shorter string, so strings of different
  // lengths are not read past their end: "abc" against "abcd" reports byte 3.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(actual == expected) << "contents differ from byte "
                                  << (differ.first - actual.begin());
}

// A "CFSZ" block around an encoded block of L bytes.
std::string Block(const std::string& encoded) {
  std::string block = "CFSZ";
  const uint32_t length = static_cast<uint32_t>(encoded.size());
  // The length is stored as raw bytes in the host's order and counts only the encoded bytes, not
  // this 8-byte header. A block of 20000 encoded bytes therefore takes 20008 bytes in the stream.
  block.append(reinterpret_cast<const char*>(&length), 4);
  return block + encoded;
}

// A stored block of exactly `length` encoded bytes and what it expands to.
std::string StoredBlock(uint32_t length, char fill, std::string* expanded) {
  // The encoded form is a 4-byte prefix, with the stored flag in its first byte, and then the data
  // as it is. The prefix is part of `length`, so 20000 expands to 19996 bytes, and a length below
  // 4 would wrap in the subtraction.
  std::string encoded(4, '\0');
  encoded[0] = SVC_COMPRESS_FLAG_STORED;
  std::string data(length - 4, fill);
  // A cycle of seven values makes neighbouring bytes differ, so data shifted by a byte shows up.
  // With 'a' the block holds a to g and with 'k' it holds k to q, so two such blocks cannot be
  // mistaken for each other.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(fill + i % 7);
  *expanded += data;
  return Block(encoded + data);
}

std::string CodedBlock(const std::string& data, std::string* expanded) {
  std::vector<uint8_t> work(SVC_COMPRESS_WORK_SIZE);
  _tagSYSCOMPRESS context = {work.data(), nullptr};
  // Room for the 4-byte prefix and the data at full size; the string is then cut to the length
  // that the compressor reports.
  std::string encoded(data.size() + 4, '\0');
  uint32_t length = 0;
  EXPECT_EQ(PrvCompressBlock(&context, data.data(), static_cast<uint32_t>(data.size()), &encoded[0],
                             &length),
            0u);
  encoded.resize(length);
  *expanded += data;
  return Block(encoded);
}

TEST_F(FileCopyTest, PlainCopiesOfWholeFilesAndExplicitLengths) {
  // One and a half buffers and 11 bytes: the copy cannot be done in a single buffer, and its last
  // piece is a partial one.
  const std::string big(3 * SVC_COPY_BUFFER_SIZE / 2 + 11, 'q');
  MakeFile("empty", "");
  MakeFile("big", big);
  MakeFile("short", "0123456789");
  EXPECT_EQ(CopyHandles("C:\\empty", "C:\\empty.out", false, SVC_COPY_TO_END), 0u);
  EXPECT_TRUE(fs::exists(Host("empty.out")));
  EXPECT_EQ(Content("empty.out"), "");
  EXPECT_EQ(CopyHandles("C:\\big", "C:\\big.out", false, SVC_COPY_TO_END), 0u);
  ExpectSame(Content("big.out"), big);
  EXPECT_EQ(CopyHandles("C:\\short", "C:\\four.out", false, 4), 0u);
  EXPECT_EQ(Content("four.out"), "0123");
  // A length past the source copies what is there and reports the shortfall.
  EXPECT_EQ(CopyHandles("C:\\short", "C:\\long.out", false, 11), 18u);
  EXPECT_EQ(Content("long.out"), "0123456789");
}

TEST_F(FileCopyTest, CompressedBlocksExpandToTheirConcatenation) {
  std::string expanded;
  std::string text;
  // 400 lines of 19 bytes and 1600 of 20 make 39600 bytes of repeating text, which gives the
  // compressor something to shorten.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 50) + " of the copy\n";
  std::string stream = StoredBlock(20000, 'a', &expanded);
  stream += StoredBlock(12000, 'k', &expanded);
  stream += CodedBlock(text, &expanded);
  // The first block fills bytes 0 to 20007. The last row therefore replaces just the four magic
  // bytes of the second block, at 20008, and leaves its length and data in place, so the error is
  // met after a good block.
  const struct {
    const char* name;
    std::string content;
    uint32_t status;
    std::string out;  // expected target, when status is 0
  } rows[] = {
      {"blocks", stream, 0, expanded},
      {"stray", stream + "12345", 0, expanded},  // a tail under 8 bytes is ignored
      {"empty", "", 0, ""},
      {"too long", Block(std::string(32769, '\0')), 18, ""},
      {"other magic", "CFSX" + stream.substr(4), SVC_COPY_BAD_MAGIC, ""},
      {"second block bad", stream.substr(0, 20008) + "PK\3\4" + stream.substr(20012), 179, ""},
  };
  // The rows share both file names. The empty row follows two rows with long targets, so it passes
  // only if opening the target cuts the old content away.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MakeFile("in", row.content);
    EXPECT_EQ(CopyHandles("C:\\in", "C:\\out", true, SVC_COPY_TO_END), row.status);
    if (row.status == 0) ExpectSame(Content("out"), row.out);
  }
  // The expanding copy of a file by path.
  MakeFile("in", stream);
  EXPECT_EQ(SvcCopyFileEx(0, 0, "C:\\in", 0, 0, "C:\\by path", 1), 0u);
  ExpectSame(Content("by path"), expanded);
}

TEST_F(FileCopyTest, ExpandingReadsBelow16KiBAndUnknownDirectionsAreRefused) {
  MakeFile("in", "CFSZ");
  uint64_t in = 0, out = 0;
  ASSERT_EQ(SvcOpenFile(0, "C:\\in", kReadExisting, &in), 0u);
  ASSERT_EQ(SvcOpenFile(0, "C:\\out", kCreateAlways, &out), 0u);
  // An explicit length below 16 KiB asks the expanding read for less.
  EXPECT_EQ(SvcCopyAndDecompressFileToFileEx(in, 0, out, 0, 100), 18u);
  // The slots are filled as for a 4-byte transfer: the handle in 0, the count asked for in 2, the
  // buffer in 3 and the count done in 4, with the offset in 1 left at zero. That leaves the
  // direction as the thing to refuse.
  uint32_t count = 4;
  char buffer[4];
  _tagVariant arguments[5] = {};
  SetVariantQword(&arguments[0], in);
  arguments[2].value.ptr = &count;
  arguments[3].value.ptr = buffer;
  arguments[4].value.ptr = &count;
  EXPECT_EQ(PrvPlainCopyTransfer(3, arguments, nullptr), 36u);
  // Without a transfer function the loop has nothing to call, and the same status comes back.
  EXPECT_EQ(SvcCopyFileToFileExEx(in, 0, out, 0, 4, nullptr, nullptr), 36u);
  SvcCloseFile(in);
  SvcCloseFile(out);
}

TEST_F(FileCopyTest, CopiesByPathMakeMissingFoldersAndReplaceTheTargetWhole) {
  MakeFile("src", "new content");
  // Relative targets are resolved against this mapping, so a\b\copy becomes C:\tmp\a\b\copy, which
  // the host sees as tmp/a/b/copy.
  ASSERT_EQ(SvcSetPathMap(PATHTEMP, "C:\\tmp"), 0u);
  EXPECT_EQ(SvcCopyFile(0, "C:\\src", PATHTEMP, "a\\b\\copy"), 0u);
  EXPECT_EQ(Content("tmp/a/b/copy"), "new content");
  // Over an existing, read-only target.
  MakeFile("tmp/a/b/old", "old");
  ASSERT_EQ(SvcSetEntryAttributes(0, "C:\\tmp\\a\\b\\old", FILE_ATTRIBUTE_READONLY), 0u);
  EXPECT_EQ(SvcCopyFile(0, "C:\\src", PATHTEMP, "a\\b\\old"), 0u);
  EXPECT_EQ(Content("tmp/a/b/old"), "new content");
  // A missing source leaves everything as it was.
  EXPECT_EQ(SvcCopyFile(0, "C:\\none", PATHTEMP, "a\\b\\old"), 16u);
  EXPECT_EQ(Content("tmp/a/b/old"), "new content");
  EXPECT_EQ(SvcCopyFileEx(0, 0, "C:\\src", 5, 0, "C:\\x", 0), 105u);  // a remote target
}

TEST_F(FileCopyTest, ACopyFailingMidwayKeepsTheOldTargetAndLeavesNoTemporaryFile) {
  // The source needs more than two buffers and the budget covers one, so with writes of a whole
  // buffer the first passes and the second fails, when part of the data is already on disk.
  const std::string source(2 * SVC_COPY_BUFFER_SIZE + 5, 's');
  MakeFile("src", source);
  MakeFile("dst/old", "the old target");
  FailingWrites failing(SVC_COPY_BUFFER_SIZE);
  // The wrapper is a local object, so it has to be taken out before the test ends. The two copies
  // are checked with EXPECT so that a failure there still reaches the reset.
  platform::SetFiles(&failing);
  EXPECT_NE(SvcCopyFile(0, "C:\\src", 0, "C:\\dst\\old"), 0u);
  // The budget is not refilled between the copies, so this one fails on a full disk as well, now
  // with no old target to keep.
  EXPECT_NE(SvcCopyFile(0, "C:\\src", 0, "C:\\dst\\new"), 0u);
  platform::SetFiles(nullptr);
  EXPECT_EQ(Content("dst/old"), "the old target");
  // Listing the whole folder finds a leftover under whatever name it was given, and also shows
  // that no partial "new" exists.
  EXPECT_EQ(Entries("dst"), std::vector<std::string>{"old"});
}

uint32_t StopAtSecond(const char*, const char*, void* context) {
  int* calls = static_cast<int*>(context);
  // The count lives in the caller's context, so each copy can start from zero. Only the second
  // call returns 77; a third would return 0 again and leave the count at 3.
  return ++*calls == 2 ? 77 : 0;
}

TEST_F(FileCopyTest, DirectoryCopiesMapMultiByteNamesAndReturnTheFailingEntry) {
  const std::string source = "Ünïcødé 日本";
  MakeFile(source + "/a.txt", "A");
  MakeFile(source + "/sub/ß.txt", "B");
  // An empty folder holds no file that would bring it along, so it reaches the target only if
  // folders are copied in their own right.
  machine_.MakeDir("C/" + source + "/empty");
  const std::string from = "C:\\" + source;
  EXPECT_EQ(SvcCopyDirectory(0, from.c_str(), 0, "C:\\dst\\tree", SVC_COPY_RECURSIVE), 0u);
  EXPECT_EQ(Content("dst/tree/a.txt"), "A");
  EXPECT_EQ(Content("dst/tree/sub/ß.txt"), "B");
  EXPECT_TRUE(fs::is_directory(Host("dst/tree/empty")));

  // Flat, with a pattern: the subdirectory's file stays behind.
  EXPECT_EQ(SvcCopyDirectoryEx(0, from.c_str(), 0, "C:\\flat", "*.txt", 0, nullptr, nullptr), 0u);
  // Without the recursive flag neither sub nor empty is created, so a.txt stands alone.
  EXPECT_EQ(Entries("flat"), std::vector<std::string>{"a.txt"});

  int calls = 0;
  EXPECT_EQ(SvcCopyDirectoryEx(0, from.c_str(), 0, "C:\\stopped", nullptr, SVC_COPY_RECURSIVE,
                               StopAtSecond, &calls),
            77u);
  // Exactly two calls show that the copy ended at the first nonzero answer instead of going on to
  // the remaining entries.
  EXPECT_EQ(calls, 2);
}

// Equal sizes, and equal bytes wherever either file holds data: outside
// those ranges both read as zeros. Reading the holes themselves would cost
// seconds per gigabyte.
bool RangeEqual(int x, int y, off_t from, off_t to) {
  std::vector<char> p(1 << 20), q(1 << 20);
  for (off_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(to - at, off_t(p.size())));
    // pread leaves the file position alone, so the lseek walk in SameBytes is not disturbed. A
    // short read counts as a difference.
    if (pread(x, p.data(), n, at) != ssize_t(n) || pread(y, q.data(), n, at) != ssize_t(n) ||
        memcmp(p.data(), q.data(), n) != 0)
      return false;
    at += off_t(n);
  }
  return true;
}

bool SameBytes(const std::string& a, const std::string& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  const int x = open(a.c_str(), O_RDONLY), y = open(b.c_str(), O_RDONLY);
  bool same = x >= 0 && y >= 0;
  // Each pass walks the data ranges of one file and compares both files there. One pass is not
  // enough: stray bytes in the copy where the source has a hole are found only by walking the
  // copy.
  for (int pass = 0; same && pass < 2; ++pass) {
    const int f = pass == 0 ? x : y;
    // SEEK_DATA gives -1 when no data follows, which ends the walk. The end of the file counts as
    // a hole, so SEEK_HOLE finds an end for the last range too.
    for (off_t data = lseek(f, 0, SEEK_DATA); same && data >= 0; data = lseek(f, data, SEEK_DATA)) {
      const off_t hole = lseek(f, data, SEEK_HOLE);
      same = RangeEqual(x, y, data, hole);
      data = hole;
    }
  }
  if (x >= 0) close(x);
  if (y >= 0) close(y);
  return same;
}

// A source of `size` bytes that is never stored: reads hand out counts,
// writes check that each byte lands once, in order, at its offset.
struct Virtual {
  uint64_t size;
  // The offset the next read must have; it grows by the count handed out.
  uint64_t readAt = 0;
  // Both the total written and the offset the next write must have, so a gap, an overlap or a
  // repeat clears `ordered`, which is never set again.
  uint64_t written = 0;
  bool ordered = true;
};

uint32_t VirtualTransfer(uint32_t direction, _tagVariant* arguments, void* context) {
  Virtual* file = static_cast<Virtual*>(context);
  const uint64_t offset = VariantQword(arguments[1]);
  uint32_t* count = static_cast<uint32_t*>(arguments[2].value.ptr);
  if (arguments[1].type != VARIANT_U64) file->ordered = false;
  if (direction == SVC_COPY_READ) {
    if (offset != file->readAt) file->ordered = false;
    // The offset must not lie past the size, or this wraps. Near the end the count is cut to what
    // is left, and at the end it becomes 0. The buffer in slot 3 is never filled, so gigabytes
    // cost only the calls.
    const uint64_t left = file->size - offset;
    if (left < *count) *count = static_cast<uint32_t>(left);
    *static_cast<uint32_t*>(arguments[4].value.ptr) = *count;
    file->readAt += *count;
    return 0;
  }
  if (offset != file->written) file->ordered = false;
  file->written += *count;
  return 0;
}

TEST_F(FileCopyTest, TheLoopCarriesOffsetsPast4GiB) {
  // An offset cut to 32 bits would wrap here: 5 GiB + 123 would become 1 GiB + 123 and fail the
  // order check. The handles 1 and 2 are mere numbers, since VirtualTransfer does not look at slot
  // 0.
  Virtual file{5 * kGiB + 123};
  EXPECT_EQ(SvcCopyFileToFileExEx(1, 0, 2, 0, SVC_COPY_TO_END, VirtualTransfer, &file), 0u);
  EXPECT_TRUE(file.ordered);
  EXPECT_EQ(file.written, 5 * kGiB + 123);
  // Explicit lengths are 32-bit and exact.
  Virtual limited{5 * kGiB};
  // The length is 4 GiB less 2 bytes and the source holds 5 GiB, so the copy must end by its
  // length and not by the end of the source.
  EXPECT_EQ(SvcCopyFileToFileExEx(1, 0, 2, 0, 0xFFFFFFFE, VirtualTransfer, &limited), 0u);
  EXPECT_EQ(limited.written, 0xFFFFFFFEu);
}

TEST_F(FileCopyTest, ASparseFileAcross4GiBCopiesEqual) {
  const uint64_t size = 4 * kGiB + 8192;
  std::error_code error;
  const fs::space_info space = fs::space(machine_.root(), error);
  if (error || space.available < kGiB)
    GTEST_SKIP() << "needs 1 GiB free beside " << machine_.root();
  {
    // The inner block closes the stream, and so flushes it, before the file is resized. The two
    // texts lie 4 KiB on either side of the 4 GiB mark; a wrapped offset would put "above" at byte
    // 4096.
    std::ofstream out(Host("sparse"), std::ios::binary);
    out.seekp(static_cast<std::streamoff>(4 * kGiB - 4096));
    out << "below";
    out.seekp(static_cast<std::streamoff>(4 * kGiB + 4096));
    out << "above";
  }
  // "above" ends at 4 GiB + 4101, so this adds a tail of 4091 zeros that the copy must reproduce
  // in its size.
  fs::resize_file(Host("sparse"), size);
  HolesForZeros holes;
  platform::SetFiles(&holes);
  ASSERT_EQ(SvcCopyFile(0, "C:\\sparse", 0, "C:\\copy"), 0u);
  platform::SetFiles(nullptr);
  EXPECT_EQ(fs::file_size(Host("copy")), size);
  EXPECT_TRUE(SameBytes(Host("sparse"), Host("copy")));
}

}  // namespace
