// "ktspeer backup --write-files" against the volume agent in ktwinsvc: in
// each write mode every data piece lands in a file named by its hash text,
// which md5sum and sha1sum of the file give back, padding and all cut off.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

constexpr int kBackupMs = 240000;

std::string Bytes(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 13 + i / 509);
  return data;
}

// The first word a command prints.
std::string FirstWord(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}

class BackupWriteFilesTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    const fs::path data = root_ / "machine" / "C" / "data";
    fs::create_directories(data);
    std::ofstream(data / "big", std::ios::binary) << Bytes(3 * 1048576, 'b');
    std::ofstream(data / "small", std::ios::binary) << Bytes(10, 's');
  }
};

TEST_F(BackupWriteFilesTest, EveryDataPieceIsAFileNamedByItsHashInEachMode) {
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  for (const char* mode : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    // A store of its own, so that every file's data comes again.
    const fs::path out = root_ / (std::string("out") + mode);
    HostProcess peer(
        peer_,
        {"backup", target_, "C:\\data", "--store", (root_ / (std::string("store") + mode)).string(),
         "--write-files", out.string(), "--write-mode", mode},
        Machine());
    ASSERT_EQ(peer.WaitForExit(kBackupMs), 0) << peer.output() << TraceText("app");
    uint64_t bytes = 0, files = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string path = entry.path().string();
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(FirstWord("md5sum '" + path + "'") + FirstWord("sha1sum '" + path + "'"), name);
      ++files;
      bytes += fs::file_size(entry.path());
    }
    // Three 1 MiB parts, the small file and the object's own stream.
    EXPECT_GE(files, 4u);
    EXPECT_GT(bytes, 3u * 1048576 + 10);
    EXPECT_NE(peer.output().find("data pieces to " + out.string() + " in mode " + mode),
              std::string::npos)
        << peer.output();
  }
  StopAgent(host);
}

TEST_F(BackupWriteFilesTest, AModeOutsideTheFourIsRefused) {
  for (const char* mode : {"4", "x", "12"}) {
    HostProcess peer(peer_,
                     {"backup", target_, "C:\\data", "--write-files", (root_ / "out").string(),
                      "--write-mode", mode},
                     Machine());
    EXPECT_EQ(peer.WaitForExit(), 2) << mode << peer.output();
  }
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

}  // namespace
