// BackupRead and BackupSeek on a folder drive: the order of the streams,
// sparse blocks, a file that shrinks under the read, skips that stay in
// their stream, and contexts that are freed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_backup_streams.h"
#include "platform/named_streams.h"
#include "platform/reparse_data.h"
#include "platform/test/support/backup_drives.h"
#include "platform/test/support/backup_stream_bytes.h"

namespace {

using platform::BackupRead;
using platform::BackupSeek;

// Checks what a backup read gives for files, folders, links and sparse files. The tests build
// their input with machine_ and AddStream, then either drain it through ReadAllStreams and split
// the bytes into streams, or call BackupRead with chosen sizes to stop in the middle of one. The
// context pointer carries the position from call to call, so reads, seeks and the closing abort of
// one pass must share it. The abort frees the context, which LiveBackupContexts makes visible.
class BackupRead_ : public BackupDrives {
 protected:
  // The size is declared on opening, the bytes follow in one Append, and Commit finishes the
  // stream. A failed ASSERT leaves only this helper, so the calling test would run on without the
  // stream.
  void AddStream(const std::string& relative, const std::string& name, const std::string& data) {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(platform::OpenNamedStream(Host(relative), name, data.size(), &writer), 0u);
    ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())),
              0u);
    ASSERT_EQ(writer->Commit(), 0u);
  }
};

TEST_F(BackupRead_, GivesSecurityDataThenNamedStreamsInOrder) {
  machine_.MakeFile("C/f.txt", "hello world");
  const std::string large(300 * 1024, 'z');  // read from the store, not memory
  // zeta is added before alpha, so the order expected below cannot come from the order of
  // creation.
  AddStream("C/f.txt", "zeta", large);
  AddStream("C/f.txt", "alpha", "first");
  std::string descriptor;
  ASSERT_EQ(platform::ReadFileSecurity(Host("C/f.txt"), &descriptor), 0u);

  const auto streams = SplitStreams(ReadAllStreams(OpenRead("C:\\f.txt"), true, 7));
  // 3 is security data, 1 the file's own data and 4 a named stream.
  ASSERT_EQ(StreamIds(streams), (std::vector<uint32_t>{3, 1, 4, 4}));
  EXPECT_EQ(streams[0].data, descriptor);
  EXPECT_EQ(streams[1].data, "hello world");
  EXPECT_EQ(streams[1].attributes, 0u);
  EXPECT_EQ(streams[2].name, u":alpha:$DATA");
  EXPECT_EQ(streams[2].data, "first");
  EXPECT_EQ(streams[3].name, u":zeta:$DATA");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300 KiB.
  EXPECT_TRUE(streams[3].data == large);

  const auto plain = SplitStreams(ReadAllStreams(OpenRead("C:\\f.txt"), false));
  EXPECT_EQ(StreamIds(plain), (std::vector<uint32_t>{1, 4, 4})) << "no security unless asked";
}

TEST_F(BackupRead_, ADirectoryAndALinkGiveNoDataStream) {
  machine_.MakeDir("C/dir");
  AddStream("C/dir", "s", "on a folder");
  const auto folder = SplitStreams(ReadAllStreams(OpenRead("C:\\dir")));
  ASSERT_EQ(StreamIds(folder), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(folder[1].data, "on a folder");

  ASSERT_EQ(symlink("target", Host("C/link").c_str()), 0);
  // The flag opens the link itself. Its target does not exist, so an open that followed the link
  // would find nothing.
  HANDLE link = Open("C:\\link", platform::GENERIC_READ, platform::OPEN_EXISTING,
                     platform::FILE_FLAG_OPEN_REPARSE_POINT);
  const auto streams = SplitStreams(ReadAllStreams(link));
  ASSERT_EQ(StreamIds(streams), (std::vector<uint32_t>{3, 8}));
  std::vector<uint8_t> reparse;
  ASSERT_EQ(platform::ReadReparseData(Host("C/link"), &reparse), 0u);
  EXPECT_EQ(streams[1].data, std::string(reparse.begin(), reparse.end()));
}

TEST_F(BackupRead_, ASparseFileGivesOneBlockPerDataRangeAndItsLength) {
  const std::string path = Host("C/sparse");
  MakeSparseFile(path);
  ASSERT_EQ(platform::AddAttributeBits(path, FILE_ATTRIBUTE_SPARSE_FILE), 0u);

  const auto streams = SplitStreams(ReadAllStreams(OpenRead("C:\\sparse")));
  // The data stream is only an empty marker with the sparse attribute; the contents follow in the
  // blocks, id 9.
  ASSERT_EQ(StreamIds(streams), (std::vector<uint32_t>{3, 1, 9, 9, 9}));
  EXPECT_EQ(streams[1].size, 0u);
  EXPECT_EQ(streams[1].attributes, uint32_t(platform::STREAM_SPARSE_ATTRIBUTE));
  const uint64_t offsets[] = {0, 2 << 20, 3 << 20};
  // A block starts with its 8-byte file offset, then the data. The last block is the offset alone:
  // 3 MiB, the length of the file, which ends in a hole.
  const size_t sizes[] = {8 + 4096, 8 + 4096, 8};
  for (size_t i = 0; i < 3; ++i) {
    const ParsedStream& block = streams[2 + i];
    ASSERT_EQ(block.data.size(), sizes[i]) << "block " << i;
    EXPECT_EQ(platform::Get64(reinterpret_cast<const uint8_t*>(block.data.data())), offsets[i]);
  }
  EXPECT_EQ(streams[2].data.substr(8), std::string(4096, 'a'));
  EXPECT_EQ(streams[3].data.substr(8), std::string(4096, 'b'));
}

TEST_F(BackupRead_, AFileThatShrankFailsTheReadAndNeverShiftsTheNextHeader) {
  machine_.MakeFile("C/f.txt", std::string(1000, 'x'));
  AddStream("C/f.txt", "s", "after");
  HANDLE file = OpenRead("C:\\f.txt");
  void* context = nullptr;
  BYTE buffer[600];
  DWORD done = 0;
  // Security is not asked for, so the data stream comes first: its 20-byte header, then 500 of the
  // 1000 bytes it promises.
  ASSERT_TRUE(BackupRead(file, buffer, 20 + 500, &done, FALSE, FALSE, &context));
  ASSERT_EQ(done, 520u);
  // The header promised 500 more bytes and only 100 are left. Going on to the next stream after
  // those 100 would make a reader take its header for file data.
  ASSERT_EQ(truncate(Host("C/f.txt").c_str(), 600), 0);
  EXPECT_FALSE(BackupRead(file, buffer, sizeof buffer, &done, FALSE, FALSE, &context));
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_HANDLE_EOF));
  EXPECT_FALSE(BackupRead(file, buffer, sizeof buffer, &done, FALSE, FALSE, &context))
      << "a failed context stays failed";
  EXPECT_EQ(done, 0u);
  // The abort still succeeds on a failed context, and it is what frees it.
  EXPECT_TRUE(BackupRead(file, nullptr, 0, &done, TRUE, FALSE, &context));
  EXPECT_EQ(platform::LiveBackupContexts(), 0u);
}

TEST_F(BackupRead_, SeekSkipsInsideTheCurrentStreamOnly) {
  machine_.MakeFile("C/f.txt", "0123456789");
  AddStream("C/f.txt", "s", "named");
  HANDLE file = OpenRead("C:\\f.txt");
  void* context = nullptr;
  // Start values other than 0 show that the seek writes both results even when it fails.
  DWORD low = 99, high = 99;
  EXPECT_FALSE(BackupSeek(file, 5, 0, &low, &high, &context)) << "no stream before the first read";
  EXPECT_EQ(low, 0u);

  BYTE buffer[64];
  DWORD done = 0;
  // 20 header bytes and 3 of data leave the position at 3; the skip of 2 then passes '3' and '4',
  // so the next byte is '5'.
  ASSERT_TRUE(BackupRead(file, buffer, 23, &done, FALSE, FALSE, &context));  // header + "012"
  ASSERT_EQ(done, 23u);
  EXPECT_TRUE(BackupSeek(file, 2, 0, &low, &high, &context));
  EXPECT_EQ(low, 2u);
  ASSERT_TRUE(BackupRead(file, buffer, 1, &done, FALSE, FALSE, &context));
  EXPECT_EQ(buffer[0], '5');
  // After '5' the position is 6, so 4 of the 100 bytes can be skipped. The call fails but still
  // moves and reports those 4.
  EXPECT_FALSE(BackupSeek(file, 100, 0, &low, &high, &context));
  EXPECT_EQ(low, 4u) << "only the rest of the data stream";
  EXPECT_EQ(high, 0u);
  EXPECT_FALSE(BackupSeek(file, 1, 0, &low, &high, &context)) << "the next stream is not entered";
  EXPECT_EQ(low, 0u);

  // The whole named stream fits in the 64 bytes: 20 of header, 16 for the name :s:$DATA in UTF-16
  // and 5 of data, 41 in all.
  ASSERT_TRUE(BackupRead(file, buffer, sizeof buffer, &done, FALSE, FALSE, &context));
  const auto rest = SplitStreams(std::string(reinterpret_cast<char*>(buffer), done));
  ASSERT_EQ(StreamIds(rest), (std::vector<uint32_t>{4}));
  EXPECT_EQ(rest[0].data, "named");
  EXPECT_TRUE(BackupRead(file, nullptr, 0, &done, TRUE, FALSE, &context));
}

TEST_F(BackupRead_, AbortFreesTheContextAlsoAfterTheHandleClosed) {
  machine_.MakeFile("C/f.txt", "data");
  const uint32_t before = platform::LiveBackupContexts();
  HANDLE file = OpenRead("C:\\f.txt");
  void* context = nullptr;
  // Shorter than the 20-byte header, so the context is left in the middle of it and still live.
  BYTE buffer[8];
  DWORD done = 0;
  ASSERT_TRUE(BackupRead(file, buffer, sizeof buffer, &done, FALSE, TRUE, &context));
  EXPECT_EQ(platform::LiveBackupContexts(), before + 1);
  // The abort clears context, so the old value is kept here to be tried again afterwards.
  void* stale = context;
  Close(file);
  EXPECT_TRUE(BackupRead(file, nullptr, 0, &done, TRUE, FALSE, &context));
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(platform::LiveBackupContexts(), before);

  // A freshly opened handle, so that the refusal can only be due to the stale context.
  HANDLE other = OpenRead("C:\\f.txt");
  EXPECT_FALSE(BackupRead(other, buffer, sizeof buffer, &done, FALSE, TRUE, &stale))
      << "a freed context is refused";
  EXPECT_EQ(platform::GetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(platform::LiveBackupContexts(), before);
}

}  // namespace
