// ktwinsvc with the catalog module beside it: "dtb" starts on an empty
// tree, creates the five catalog files, and a restart keeps them.
#include <gtest/gtest.h>

#include <cstring>

#include "svc/test/support/host_process.h"

namespace {

class ModuleTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    program_ = MakeTree("app", "ktwinsvc");
    fs::create_symlink(KT_STAGE_DIR "/win/x86_64/ktwindtb.so",
                       root_ / "app" / "win" / "x86_64" / "ktwindtb.so");
    fs::create_directories(root_ / "app" / "config");
    fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini", root_ / "app" / "config" / "ktdetect.ini");
  }

  // Runs the agent until the catalog service is registered, then stops it.
  void RunOnce() {
    // A trace of an earlier run would answer the wait below at once.
    fs::remove(root_ / "app" / "log" / "kttrace.txt");
    HostProcess host(program_,
                     {"-configuration.port=" + std::to_string(FreeLoopbackPort()),
                      "-debug.debugOutput=INIT,MODULE,DTB,RESOURCE"},
                     Machine());
    ASSERT_GT(host.pid(), 0);
    ASSERT_TRUE(WaitForTrace("app", "Svc: ktwinsvc is running")) << host.output();
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.WaitForExit(), 0) << host.output() << TraceText("app");
  }

  std::vector<uint8_t> Header(const std::string& file) const {
    std::ifstream in(root_ / "app" / "database" / file, std::ios::binary);
    std::vector<uint8_t> bytes(1024);
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return in ? bytes : std::vector<uint8_t>();
  }
  static uint32_t Word(const std::vector<uint8_t>& header, size_t offset) {
    uint32_t value = 0;
    memcpy(&value, header.data() + offset, sizeof(value));
    return value;
  }

  std::string program_;
};

TEST_F(ModuleTest, EmptyTreeGetsTheCatalogFilesAndARestartKeepsThem) {
  ASSERT_NO_FATAL_FAILURE(RunOnce());
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Dtb: Registered catalog service"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Dtb: Deregistered catalog service"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("was not released"), std::string::npos) << trace;
  for (const char* file : {"catalog - 000.dat", "objects - 000.dat", "properties - 000.dat",
                           "names - 000.dat", "propidx - 000.dat"})
    EXPECT_FALSE(Header(file).empty()) << file;
  for (const char* file : {"catalog - 000.dat", "objects - 000.dat", "properties - 000.dat"})
    EXPECT_EQ(Word(Header(file), 172), 1u) << file;
  const uint32_t databaseId = Word(Header("catalog - 000.dat"), 128);

  RunOnce();
  EXPECT_EQ(Word(Header("catalog - 000.dat"), 128), databaseId);
}

}  // namespace
