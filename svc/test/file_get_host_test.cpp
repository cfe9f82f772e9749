// ktspeer get against ktwinsvc: a file of the agent's tree over the remote
// file commands, and the names and indexes the agent refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/host_process.h"

namespace {

namespace fs = std::filesystem;

// Sets up one program tree for the agent and one for the peer, and a folder beside the agent's
// tree that a link inside the tree leads to.
class FileGetHostTest : public StagedTreeTest {
 protected:
  void SetUp() override {
    StagedTreeTest::SetUp();
    agent_ = MakeTree("agent", "ktwinsvc");
    peer_ = MakeTree("peer", "ktspeer");
    port_ = std::to_string(FreeLoopbackPort());
    // Goes up three levels from the agent's program to the root of its tree, where config and temp
    // belong.
    const fs::path tree = fs::path(agent_).parent_path().parent_path().parent_path();
    fs::create_directories(tree / "config" / "sub");
    std::ofstream(tree / "config" / "ktdetect.ini", std::ios::binary) << "[detect]\r\nx=1\r\n";
    // This file and ktprofile.key really exist, so their refusal below can't be put down to a
    // missing file.
    std::ofstream(tree / "config" / "sub" / "KtConfig.ini") << "y";
    std::ofstream(tree / "config" / "sub" / "deep.ini") << "deep";
    std::ofstream(tree / "config" / "ktprofile.key") << "key";
    outside_ = tree.parent_path() / "outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret") << "SECRET-CONTENT";
    fs::create_directories(tree / "temp");
    // Makes temp\out\secret look like a path inside the tree although its target lies outside.
    fs::create_directory_symlink(outside_, tree / "temp" / "out");
    detect_ = (tree / "config" / "ktdetect.ini").string();
  }

  // Runs ktspeer get and returns its output; *code is its exit code.
  std::string Get(const std::string& source, const std::string& file, int* code) {
    std::vector<std::string> args = {"get", "127.0.0.1:" + port_, source};
    if (!file.empty()) args.push_back(file);
    HostProcess peer(peer_, args, Machine());
    *code = peer.WaitForExit();
    return peer.output();
  }

  std::string agent_, peer_, port_, detect_;
  fs::path outside_;
};

TEST_F(FileGetHostTest, PeerGetsAllowedFilesAndIsRefusedTheRest) {
  HostProcess host(agent_, {"-configuration.port=" + port_, "-debug.debugOutput=INIT"}, Machine());
  ASSERT_GT(host.pid(), 0);
  // The peer may start only once the agent reports that it is up, as its port may not answer
  // before.
  ASSERT_TRUE(WaitForTrace("agent", "Svc: ktwinsvc is running")) << host.output();

  const std::string copy = (outside_.parent_path() / "ktdetect.copy").string();
  int code = -1;
  std::string output = Get("config:ktdetect.ini", copy, &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("ktspeer: got config:ktdetect.ini"), std::string::npos) << output;
  // Compares byte for byte, so a changed CR LF would show.
  EXPECT_EQ(std::system(("cmp -s '" + detect_ + "' '" + copy + "'").c_str()), 0);
  // By number, with slashes, printed.
  output = Get("6:sub/deep.ini", "", &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("deep"), std::string::npos) << output;

  // The first three rows ask for folder indexes that give 170. The others name config or temp and
  // get 36 for the path itself: a climb by .., an absolute or network path, a protected name in
  // other case or in a subfolder, or a way out through the link.
  const struct {
    const char* source;
    const char* status;
  } refused[] = {
      {"8:ktdetect.ini", "status 170"},      {"10:ktdetect.ini", "status 170"},
      {"39:ktdetect.ini", "status 170"},     {"config:..\\x", "status 36"},
      {"config:a\\..\\b", "status 36"},      {"config:C:\\x", "status 36"},
      {"config:\\x", "status 36"},           {"config:\\\\srv\\s\\x", "status 36"},
      {"config:KTCONFIG.INI", "status 36"},  {"config:sub\\KtConfig.ini", "status 36"},
      {"config:ktprofile.key", "status 36"}, {"temp:out\\secret", "status 36"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.source);
    output = Get(row.source, "", &code);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find(row.status), std::string::npos) << output;
    // A correct status isn't enough: the content must not come along with the refusal.
    EXPECT_EQ(output.find("SECRET-CONTENT"), std::string::npos) << output;
  }

  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.WaitForExit(), 0) << host.output();
  // Read after the agent has ended, because its shutdown still writes to the trace.
  EXPECT_EQ(TraceText("agent").find("not released"), std::string::npos) << TraceText("agent");
}

}  // namespace
