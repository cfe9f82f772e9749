// "ktspeer backup --incremental" through ktwinsvc: the change-journal
// manager gathers C:'s journal state into the object XML the store keeps,
// the next run is given that XML back, finds its range from it and backs
// up only what the journal names, and every run's files equal the live
// tree; a plain folder drive has no snapshot, so its journal is never read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "platform/machine.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"

namespace {

constexpr int kRunMs = 240000;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CanMakeBtrfsDrives() {
  return geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 &&
         !platform::FindProgram("mkfs.btrfs").empty();
}

class JournalBackupTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    fs::create_directories(root_ / "machine" / "C");
    fs::create_directories(root_ / "machine" / "D");
    store_ = (root_ / "store").string();
  }
  void TearDown() override {
    // An agent killed after a failed assertion leaves its mounts behind.
    for (const char* dir : {"machine/C", "machine/btrfs/C"})
      RunShell("umount -q '" + (root_ / dir).string() + "' 2>/dev/null");
    CatalogPeerTest::TearDown();
  }

  void WriteMachine(const std::string& ini) {
    std::ofstream(root_ / "machine" / "machine.ini") << "[drives]\nC=C\nD=D\n" << ini;
    setenv("KT_MACHINE", Machine().c_str(), 1);
    platform::ReloadMachine();
  }

  // Changes the tree on C: through this process's mounts of the drive,
  // before the agent runs; while it runs, its own mount is on the folder.
  template <typename Change>
  void OnC(Change change) {
    ASSERT_EQ(platform::UseNtfsImages(), 0u);
    change(root_ / "machine" / "C" / "data");
    platform::LeaveNtfsImages();
  }

  std::string Backup(const std::string& path = "C:") {
    HostProcess peer(peer_, {"backup", target_, path, "--store", store_, "--incremental"},
                     Machine());
    EXPECT_EQ(peer.WaitForExit(kRunMs), 0) << peer.output() << TraceText("app");
    return peer.output();
  }

  // The object XML of C: as the store keeps it: the object's stream of
  // data type 0, before the first file.
  std::string StoredObjectXml() {
    std::ifstream index;
    for (const auto& entry : fs::directory_iterator(fs::path(store_) / "objects"))
      if (entry.path().filename().string().find("%5CC%3A") != std::string::npos)
        index.open(entry.path());
    std::string line, xml;
    bool objectStream = false;
    while (std::getline(index, line)) {
      if (line.rfind("file ", 0) == 0) break;
      if (line.rfind("stream ", 0) == 0) objectStream = line.rfind("stream 0 ", 0) == 0;
      if (objectStream && line.rfind("part ", 0) == 0) {
        const std::string hash = line.substr(line.rfind(' ') + 1);
        xml += Read(fs::path(store_) / "content" / hash.substr(0, 2) / hash);
      }
    }
    while (!xml.empty() && xml.back() == '\0') xml.pop_back();
    return xml;
  }
  // An xmllint XPath answer over the stored object XML.
  std::string XPath(const std::string& expression) {
    const fs::path file = root_ / "object.xml";
    std::ofstream(file, std::ios::trunc) << StoredObjectXml();
    std::string answer =
        RunShell("xmllint --xpath '" + expression + "' '" + file.string() + "' 2>&1").out;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  // Restores C:\data to D:\r and compares it with the live tree.
  void ExpectRestoredEqualsLive(const std::string& run) {
    std::error_code ignored;
    fs::remove_all(root_ / "machine" / "D" / "r", ignored);
    HostProcess restore(peer_, {"restore", target_, "C:\\data", "--to", "D:\\r", "--store", store_},
                        Machine());
    ASSERT_EQ(restore.WaitForExit(kRunMs), 0) << restore.output() << TraceText("app");
    const Shell diff = RunShell("diff -r '" + (root_ / "machine/C/data").string() + "' '" +
                                (root_ / "machine/D/r").string() + "'");
    EXPECT_EQ(diff.code, 0) << run << ": " << diff.out;
  }

  std::string store_;
};

TEST_F(JournalBackupTest, IncrementalRunsCarryTheJournalStateOnABtrfsDrive) {
  if (!CanMakeBtrfsDrives()) GTEST_SKIP() << "no loop devices or btrfs tools";
  WriteMachine("[volume:C]\nbtrfs=C.img\nsize=128\n");
  OnC([](const fs::path& data) {
    fs::create_directories(data / "sub");
    std::ofstream(data / "a.txt") << "first";
    std::ofstream(data / "sub" / "b.txt") << "second";
  });
  HostProcess host = StartAgent("INIT,CRITICAL,USN");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");

  // First run: no state yet, the full pass, the state saved.
  Backup();
  std::string trace = TraceText("app");
  EXPECT_NE(trace.find("(Handling Exception) Unable to get NextUsnToBackup: starting search at "
                       "beginning of journal: "),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("No selections saved for this volume: C:\\"), std::string::npos);
  EXPECT_EQ(XPath("string(/Object/JournalInfo/@version)"), "1.0") << StoredObjectXml();
  const std::string guid = XPath("string(/Object/JournalInfo/JournaledVolume/@volumeGuidPath)");
  EXPECT_EQ(guid.rfind("\\\\?\\Volume{", 0), 0u) << guid;
  EXPECT_NE(XPath("string(/Object/JournalInfo/JournaledVolume/@usnJournalId)"), "");
  const std::string saved = XPath("string(/Object/JournalInfo/JournaledVolume/@nextUsn)");
  ASSERT_TRUE(std::regex_match(saved, std::regex("[0-9]+"))) << saved;
  ExpectRestoredEqualsLive("first");

  // Second and third runs: the saved state is the start of the range; the
  // changes come from the journal.
  for (const char* run : {"second", "third"}) {
    SCOPED_TRACE(run);
    const std::string start = XPath("string(/Object/JournalInfo/JournaledVolume/@nextUsn)");
    const fs::path data = root_ / "machine" / "C" / "data";
    std::ofstream(data / (std::string(run) + ".txt")) << run;
    std::ofstream(data / "a.txt", std::ios::app) << " and " << run;
    const size_t before = TraceText("app").size();
    const std::string out = Backup();
    EXPECT_NE(out.find("ktspeer: gave "), std::string::npos) << out;
    trace = TraceText("app").substr(before);
    EXPECT_NE(trace.find(": Saved selections match those used for last backup."), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(": USN journal range to process is : [" + start + ", "), std::string::npos)
        << trace;
    // The agent's own files on C: change too.
    for (const std::string& name : {std::string("a.txt"), std::string(run) + ".txt"})
      EXPECT_NE(trace.find(": Modified path exists; backing up: \\data\\" + name),
                std::string::npos)
          << name << "\n"
          << trace;
    EXPECT_NE(trace.find("Top level done with 3rd pass."), std::string::npos);
    ExpectRestoredEqualsLive(run);
  }
  StopAgent(host);
}

// The files below C:\data that the agent's file streams backed up in a
// trace (folders left out), by their place in the live tree.
std::vector<fs::path> BackedUpFiles(const std::string& trace, const fs::path& data) {
  std::vector<fs::path> files;
  const std::string mark = "Backing up file ", below = "\\data\\";
  for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
    const std::string path =
        trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size());
    const size_t inside = path.find(below);
    if (inside == std::string::npos) continue;
    std::string relative = path.substr(inside + below.size());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (fs::is_regular_file(data / relative)) files.push_back(data / relative);
  }
  return files;
}

TEST_F(JournalBackupTest, ChangesOfAReferenceTreeComeFromTheJournal) {
  if (!CanMakeBtrfsDrives()) GTEST_SKIP() << "no loop devices or btrfs tools";
  WriteMachine("[volume:C]\nbtrfs=C.img\nsize=512\n");
  OnC([](const fs::path& data) {
    const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/reference-tree '" +
                                data.string() + "' 2000");
    ASSERT_EQ(made.code, 0) << made.out;
    fs::create_directories(data / "gone");
    for (const char* name : {"1", "2", "3"}) std::ofstream(data / "gone" / name) << name;
    fs::create_directories(data / "before");
    std::ofstream(data / "before" / "f.txt") << "moved along";
    std::ofstream(data / "deleted.txt") << "deleted";
  });
  HostProcess host = StartAgent("INIT,CRITICAL,USN,VAM_STRM");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const fs::path data = root_ / "machine" / "C" / "data";
  Backup("C:\\data");
  ExpectRestoredEqualsLive("full");

  // The files an edit touches: the first ten files of one name each, in
  // name order.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file() && fs::hard_link_count(entry.path()) == 1 &&
        entry.path().string().find("/gone/") == std::string::npos)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  files.resize(10);

  const struct {
    const char* name;
    std::function<void()> change;
    const char* modified;
    size_t backedUp;
    std::vector<const char*> lines;
  } runs[] = {
      {"unchanged", [] {}, "Modified or new items added: 0", 0, {}},
      {"ten edited",
       [&] {
         for (const fs::path& file : files) std::ofstream(file, std::ios::app) << "edited";
       },
       "Modified or new items added: 10",
       10,
       {}},
      {"deletions and a rename",
       [&] {
         fs::remove(data / "deleted.txt");
         fs::remove_all(data / "gone");
         fs::rename(data / "before", data / "after");
       },
       "Items removed: 1",
       1,
       {": Path no longer exists; deleting: \\data\\deleted.txt",
        ": Dirty path is deleted; submitting for recursive deletion: ",
        ": Dirty path exists; submitting for recursive backup: "}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    run.change();
    const size_t before = TraceText("app").size();
    Backup("C:\\data");
    const std::string trace = TraceText("app").substr(before);
    EXPECT_NE(trace.find(run.modified), std::string::npos) << trace;
    EXPECT_NE(trace.find("Top level done with 3rd pass."), std::string::npos) << trace;
    EXPECT_EQ(trace.find("falling back to 2nd pass"), std::string::npos) << trace;
    EXPECT_EQ(BackedUpFiles(trace, data).size(), run.backedUp) << trace;
    for (const char* line : run.lines) EXPECT_NE(trace.find(line), std::string::npos) << line;
    ExpectRestoredEqualsLive(run.name);
  }
  StopAgent(host);
}

TEST_F(JournalBackupTest, APlainFolderDriveHasNoSnapshotSoNoJournalState) {
  WriteMachine("");
  fs::create_directories(root_ / "machine" / "C" / "data");
  std::ofstream(root_ / "machine" / "C" / "data" / "a.txt") << "live";
  HostProcess host = StartAgent("INIT,CRITICAL,USN");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  Backup();
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("not found in creation time map"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Now using second pass to back up all descriptors."), std::string::npos);
  // Its journal is never asked: a live query would walk the whole drive.
  EXPECT_EQ(trace.find(": Journaling active"), std::string::npos) << trace;
  const std::string xml = StoredObjectXml();
  EXPECT_NE(xml.find("<JournalInfo"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("JournaledVolume"), std::string::npos) << xml;
  ExpectRestoredEqualsLive("plain");
  StopAgent(host);
}

}  // namespace
