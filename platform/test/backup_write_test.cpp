// BackupWrite on a folder drive: what a read gives is written back equal,
// in pieces of any size; streams it cannot apply are refused, never
// dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_backup_streams.h"
#include "platform/named_streams.h"
#include "platform/test/support/backup_drives.h"
#include "platform/test/support/backup_stream_bytes.h"

namespace {

using platform::StreamHeaderBytes;

// Feeds backup streams to a file and checks what arrives there. The input is either a real read of
// another file or bytes put together by Stream and Block, whose headers take their size from the
// data given. WriteAllStreams passes the bytes on in pieces and returns the first error or 0; the
// tests then look at the file, its named streams and its descriptor from the host side. Errors
// must stop the stream sequence at the refused stream, and no context may stay live.
std::string Stream(uint32_t id, const std::string& data, const std::u16string& name = u"",
                   uint32_t attributes = 0) {
  return StreamHeaderBytes(id, attributes, data.size(), name) + data;
}

// The offset is part of the block's data, so it counts in the size in the header: a block with no
// data of its own has size 8.
std::string Block(uint64_t offset, const std::string& data) {
  std::string head(8, '\0');
  platform::Put64(reinterpret_cast<uint8_t*>(&head[0]), offset);
  return Stream(platform::BACKUP_SPARSE_BLOCK, head + data);
}

class BackupWrite_ : public BackupDrives {};

TEST_F(BackupWrite_, WritesBackWhatAReadGaveInPiecesOfAnySize) {
  machine_.MakeFile("C/src", "the file's own data");
  // A mode set by hand makes the security stream independent of the umask, and the target has to
  // take it over for the comparison below to hold.
  chmod(Host("C/src").c_str(), 0640);
  {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(platform::OpenNamedStream(Host("C/src"), "one", 3, &writer), 0u);
    ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>("111"), 3), 0u);
    ASSERT_EQ(writer->Commit(), 0u);
  }
  const std::string source = ReadAllStreams(OpenRead("C:\\src"));
  // Pieces of 1 and 7 bytes cut through headers, names and data: with 7, the first 20-byte header
  // is spread over three calls. The state between calls has to carry such halves.
  for (size_t piece : {size_t(1), size_t(7), size_t(65536)}) {
    SCOPED_TRACE(piece);
    const std::string target = "C:\\dst" + std::to_string(piece);
    HANDLE out = OpenWrite(target);
    ASSERT_EQ(WriteAllStreams(out, source, piece), 0u);
    Close(out);
    EXPECT_EQ(Slurp(Host("C/dst" + std::to_string(piece))), "the file's own data");
    // Reading the target back and comparing whole byte strings covers ids, attributes, sizes and
    // order at once.
    EXPECT_EQ(ReadAllStreams(OpenRead(target)), source)
        << "security, data and named stream come back equal";
  }
  EXPECT_EQ(platform::LiveBackupContexts(), 0u);
}

TEST_F(BackupWrite_, SparseBlocksLeaveHoles) {
  // An empty data stream marked sparse, two blocks of 4096 bytes at 0 and 2 MiB, and a block with
  // only an offset, which sets the length to 3 MiB.
  const std::string bytes =
      Stream(platform::BACKUP_DATA, "", u"", platform::STREAM_SPARSE_ATTRIBUTE) +
      Block(0, std::string(4096, 'a')) + Block(2 << 20, std::string(4096, 'b')) +
      Block(3 << 20, "");
  // The old bytes reach past the first block. A 'z' left over between 4096 and 9999 would show in
  // the hole check and in the comparison.
  machine_.MakeFile("C/dst", std::string(10000, 'z'));
  HANDLE out = OpenWrite("C:\\dst");
  // Pieces of 3 bytes also split the 8-byte offsets of the blocks.
  ASSERT_EQ(WriteAllStreams(out, bytes, 3), 0u);
  Close(out);

  const std::string path = Host("C/dst");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 << 20);
  // st_blocks counts units of 512 bytes. Only about 8 KiB hold data out of 3 MiB.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size)) << "the holes take no space";
  const int fd = open(path.c_str(), O_RDONLY);
  // The first hole must begin right after the first block. On a host file system without holes
  // this gives the end of the file, 3 MiB, and the test fails.
  EXPECT_EQ(lseek(fd, 0, SEEK_HOLE), 4096);
  close(fd);
  std::string expected(3 << 20, '\0');
  expected.replace(0, 4096, std::string(4096, 'a'));
  expected.replace(2 << 20, 4096, std::string(4096, 'b'));
  EXPECT_TRUE(Slurp(path) == expected);
  uint32_t attributes = 0;
  ASSERT_EQ(platform::HostAttributes(path, &attributes), 0u);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_SPARSE_FILE);
}

TEST_F(BackupWrite_, AStreamItCannotApplyGives50AndNothingOfIt) {
  struct Case {
    uint32_t id;
    const char* what;
  } cases[] = {{platform::BACKUP_EA_DATA, "extended attributes"},
               {platform::BACKUP_LINK, "link"},
               {platform::BACKUP_PROPERTY_DATA, "property data"},
               {platform::BACKUP_OBJECT_ID, "object id on a folder drive"},
               {platform::BACKUP_TXFS_DATA, "transaction data"},
               {0, "id 0"},
               {77, "an unknown id"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.MakeFile("C/dst", "old");
    // OPEN_EXISTING leaves the contents alone, so "old" can only change through a stream that was
    // applied.
    HANDLE out =
        Open("C:\\dst", platform::GENERIC_READ | platform::GENERIC_WRITE, platform::OPEN_EXISTING);
    // A valid data stream follows the refused one, to show that the writer stops instead of
    // skipping ahead to it.
    const std::string bytes = Stream(c.id, "payload") + Stream(platform::BACKUP_DATA, "new");
    EXPECT_EQ(WriteAllStreams(out, bytes), uint32_t(ERROR_NOT_SUPPORTED));
    Close(out);
    EXPECT_EQ(Slurp(Host("C/dst")), "old") << "nothing after the refused stream is applied";
  }
  EXPECT_EQ(platform::LiveBackupContexts(), 0u);
}

TEST_F(BackupWrite_, AnAbortedStreamLeavesTheOldOneAndSecurityIsWrittenOnlyWhenAsked) {
  machine_.MakeFile("C/dst", "data");
  {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(platform::OpenNamedStream(Host("C/dst"), "s", 3, &writer), 0u);
    ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>("old"), 3), 0u);
    ASSERT_EQ(writer->Commit(), 0u);
  }
  HANDLE out =
      Open("C:\\dst", platform::GENERIC_READ | platform::GENERIC_WRITE, platform::OPEN_EXISTING);
  std::string cut = Stream(platform::BACKUP_ALTERNATE_DATA, "brand new", u":s:$DATA");
  // The header still promises 9 bytes, but only the 5 of "brand" arrive.
  cut.resize(cut.size() - 4);
  // The bytes that did come are accepted, so the result is 0. The new stream replaces the old one
  // only when it is complete, and the abort drops it.
  EXPECT_EQ(WriteAllStreams(out, cut), 0u);  // then aborted
  std::string data;
  ASSERT_EQ(platform::ReadNamedStream(Host("C/dst"), "s", &data), 0u);
  EXPECT_EQ(data, "old") << "a stream cut short is not applied";

  std::string before, descriptor;
  machine_.MakeFile("C/src", "");
  chmod(Host("C/src").c_str(), 0600);
  ASSERT_EQ(platform::ReadFileSecurity(Host("C/src"), &descriptor), 0u);
  ASSERT_EQ(platform::ReadFileSecurity(Host("C/dst"), &before), 0u);
  // If both descriptors were equal, the checks below would pass whether or not the security stream
  // was applied.
  ASSERT_NE(descriptor, before);
  const std::string security = Stream(platform::BACKUP_SECURITY_DATA, descriptor);
  // Without process security the stream is consumed and reported as success, but the descriptor
  // stays.
  EXPECT_EQ(WriteAllStreams(out, security, 65536, false), 0u);
  std::string now;
  ASSERT_EQ(platform::ReadFileSecurity(Host("C/dst"), &now), 0u);
  EXPECT_EQ(now, before) << "skipped without process security, as Windows does";
  EXPECT_EQ(WriteAllStreams(out, security, 65536, true), 0u);
  ASSERT_EQ(platform::ReadFileSecurity(Host("C/dst"), &now), 0u);
  EXPECT_EQ(now, descriptor);
}

TEST_F(BackupWrite_, MalformedHeadersAreRefused) {
  struct Case {
    std::string bytes;
    uint32_t error;
    const char* what;
  } cases[] = {
      {Stream(platform::BACKUP_ALTERNATE_DATA, "x", u"nocolons"), ERROR_INVALID_NAME,
       "a named stream without :name:$DATA"},
      {Stream(platform::BACKUP_ALTERNATE_DATA, "x", u"::$DATA"), ERROR_INVALID_NAME,
       "an empty stream name"},
      {Stream(platform::BACKUP_SPARSE_BLOCK, "1234"), platform::ERROR_INVALID_DATA,
       "a sparse block shorter than its offset"},
      {Stream(platform::BACKUP_REPARSE_DATA, std::string(16385, 'r')), platform::ERROR_INVALID_DATA,
       "reparse data over 16 KiB"},
  };
  std::string odd = StreamHeaderBytes(platform::BACKUP_ALTERNATE_DATA, 0, 1, u"");
  // The name size is the 4-byte field at 16, after id, attributes and the 8-byte data size. UTF-16
  // units take 2 bytes, so 7 cannot be a name.
  platform::Put32(reinterpret_cast<uint8_t*>(&odd[16]), 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE out = OpenWrite("C:\\dst");
    EXPECT_EQ(WriteAllStreams(out, c.bytes), c.error);
    Close(out);
  }
  HANDLE out = OpenWrite("C:\\dst");
  // 7 bytes for the name and 1 for the declared data: the input is complete, so the odd size is
  // the only reason to refuse it.
  EXPECT_EQ(WriteAllStreams(out, odd + "abcdefgh"), platform::ERROR_INVALID_DATA)
      << "an odd name size";
}

}  // namespace
