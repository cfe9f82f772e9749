// Named streams: the folder drive's own store never hands a deleted
// file's streams to a new file, and an NTFS image takes no stream over
// Linux's 64 KiB limit for one attribute, never cutting one.
#include "platform/named_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/test/support/backup_drives.h"
#include "platform/test/support/backup_stream_bytes.h"

namespace {

class NamedStreams : public BackupDrives {
 protected:
  uint32_t Put(const std::string& hostPath, const std::string& name, const std::string& data) {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    uint32_t error = platform::OpenNamedStream(hostPath, name, data.size(), &writer);
    if (!error)
      error = writer->Append(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
    if (!error) error = writer->Commit();
    return error;
  }
  std::vector<std::string> Names(const std::string& hostPath) {
    std::vector<std::string> names;
    EXPECT_EQ(platform::ListNamedStreams(hostPath, &names), 0u);
    return names;
  }
};

TEST_F(NamedStreams, ANewFileOnAReusedInodeStartsWithoutStreams) {
  const std::string path = Host("C/f");
  machine_.MakeFile("C/f", "x");
  ASSERT_EQ(Put(path, "kept", "secret"), 0u);
  ASSERT_EQ(Names(path), (std::vector<std::string>{"kept"}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const ino_t old = st.st_ino;

  // ext4 hands a freed inode to one of the next files made once the
  // journal has committed its release; a batch finds it even while other
  // tests make files.
  ASSERT_EQ(unlink(path.c_str()), 0);
  const int dir = open(Host("C").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  syncfs(dir);
  close(dir);
  std::string reused;
  for (int i = 0; i < 256 && reused.empty(); ++i) {
    const std::string name = "C/n" + std::to_string(i);
    machine_.MakeFile(name, "y");
    if (stat(Host(name).c_str(), &st) == 0 && st.st_ino == old) reused = Host(name);
  }
  if (reused.empty()) {
    // No reuse this time: move the old file's store folder to a new file's
    // key, as a reuse would find it.
    reused = Host("C/n0");
    ASSERT_EQ(stat(reused.c_str(), &st), 0);
    const auto key = [&](ino_t ino) {
      char text[64];
      std::snprintf(text, sizeof text, "/streams/%llx-%llx", (unsigned long long)st.st_dev,
                    (unsigned long long)ino);
      return machine_.root() + text;
    };
    ASSERT_EQ(rename(key(old).c_str(), key(st.st_ino).c_str()), 0);
  }
  EXPECT_TRUE(Names(reused).empty());
  std::string data;
  EXPECT_EQ(platform::ReadNamedStream(reused, "kept", &data), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedStreams, AFailedWriteLeavesTheOldStream) {
  const std::string path = Host("C/f");
  machine_.MakeFile("C/f", "x");
  ASSERT_EQ(Put(path, "s", "old"), 0u);
  {
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(platform::OpenNamedStream(path, "s", 3, &writer), 0u);
    ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>("new"), 3), 0u);
  }  // dropped before Commit
  std::string data;
  ASSERT_EQ(platform::ReadNamedStream(path, "s", &data), 0u);
  EXPECT_EQ(data, "old");
  EXPECT_EQ(Names(path), (std::vector<std::string>{"s"}));
}

TEST_F(NamedStreams, ImageStreamsAreTheVolumesOwnUpTo64KiB) {
  if (!UseImages()) GTEST_SKIP() << "no FUSE, mkntfs or ntfs-3g: NTFS image not mounted";
  machine_.MakeFile("E/f", "x");
  const std::string path = Host("E/f");
  ASSERT_EQ(Put(path, "full", std::string(65536, 'f')), 0u);
  EXPECT_EQ(lgetxattr(path.c_str(), "user.full", nullptr, 0), 65536);

  HANDLE out =
      Open("E:\\f", platform::GENERIC_READ | platform::GENERIC_WRITE, platform::OPEN_EXISTING);
  const std::string big = std::string(65537, 'b');
  const std::string bytes =
      platform::StreamHeaderBytes(platform::BACKUP_ALTERNATE_DATA, 0, big.size(), u":big:$DATA") +
      big;
  EXPECT_EQ(WriteAllStreams(out, bytes), uint32_t(platform::ERROR_FILE_TOO_LARGE));
  EXPECT_LT(lgetxattr(path.c_str(), "user.big", nullptr, 0), 0) << "never cut";
  EXPECT_EQ(Names(path), (std::vector<std::string>{"full"}));
}

}  // namespace
