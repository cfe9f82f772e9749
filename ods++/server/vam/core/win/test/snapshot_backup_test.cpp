// "ktspeer backup" through ktwinsvc while a file changes under it: on a
// btrfs or NTFS-image drive the backup reads the snapshot taken at
// "DoSnapshotSet" (the
// old bytes go out and come back with "ktspeer restore", the live file
// keeps the new ones, and no snapshot is left); on a plain folder drive the
// volume is left out of the snapshot set and read live.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "platform/machine.h"
#include "platform/named_streams.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "sup/test/support/stream_hash.h"

namespace {

// Drives real backups and restores from the peer program against an agent that runs on a made-up
// machine kept in folders under root_. The order matters: the machine's ini is written first, then
// the files, then the agent starts, and the rewrite waits until the agent's snapshot call shows up
// in a log file. What was read is judged by the stream hashes the peer prints, compared with
// hashes of the strings below. Every backup and restore in a test shares one store, so a later run
// reports changes against the earlier ones until the store is cleared for the next drive.
constexpr int kRunMs = 240000;
const char kOld[] = "the bytes at the snapshot";
const char kNew[] = "bytes written while the backup ran";
const char kStreamOld[] = "stream at the snapshot";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SnapshotBackupTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    fs::create_directories(root_ / "machine" / "D");
    store_ = (root_ / "store").string();
    fs::create_directories(root_ / "machine" / "vss");
    std::ofstream(root_ / "machine" / "vss" / "script.ini") << "[async:DoSnapshotSet]\npending=5\n";
  }
  // Unmounting comes before the base class's teardown. The results of the shell commands are
  // ignored, since after a normal run there is nothing left to unmount.
  void TearDown() override {
    // An agent killed after a failed assertion leaves its mounts behind.
    for (const char* dir : {"machine/C", "machine/btrfs/C"})
      RunShell("umount -q '" + (root_ / dir).string() + "' 2>/dev/null");
    for (const auto& entry : fs::directory_iterator(root_ / "machine"))
      if (entry.path().extension() == ".d" || entry.path().filename() == "C")
        RunShell("fusermount -u -q '" + entry.path().string() + "' 2>/dev/null");
    RunShell("fusermount -u -q '" + (root_ / "machine/snapshots").string() + "'/*.d 2>/dev/null");
    CatalogPeerTest::TearDown();
  }

  // Takes the extra ini sections as text appended after [drives]; an empty string leaves C and D
  // as plain folders. KT_MACHINE is set for this process too, because the test itself calls
  // platform functions on the same machine, and the reload comes last so that it finds both the
  // variable and the finished file.
  void WriteMachine(const std::string& ini) {
    std::ofstream(root_ / "machine" / "machine.ini") << "[drives]\nC=C\nD=D\n" << ini;
    setenv("KT_MACHINE", Machine().c_str(), 1);
    platform::ReloadMachine();
  }

  // C:\data\f.txt, a file with a named stream, a hard-linked pair; written
  // in this process through the machine's own mounts when C: is an image.
  void MakeFiles(bool image) {
    if (image) ASSERT_EQ(platform::UseNtfsImages(), 0u);
    const fs::path data = root_ / "machine" / "C" / "data";
    fs::create_directories(data);
    std::ofstream(data / "f.txt") << kOld;
    std::ofstream(data / "streams") << "unnamed";
    // The writer is told the stream's size up front, then gets the bytes, then commits. The size
    // is sizeof minus 1, here 22 bytes without the terminating zero, so the stream's hash matches
    // that of the plain string.
    std::unique_ptr<platform::NamedStreamWriter> writer;
    ASSERT_EQ(
        platform::OpenNamedStream((data / "streams").string(), "s", sizeof kStreamOld - 1, &writer),
        0u);
    ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>(kStreamOld), sizeof kStreamOld - 1),
              0u);
    ASSERT_EQ(writer->Commit(), 0u);
    std::ofstream(data / "linked") << "one file, two names";
    fs::create_hard_link(data / "linked", data / "linked too");
    if (image) platform::LeaveNtfsImages();
  }

  // Polls the log of snapshot calls until DoSnapshotSet appears, giving up after kRunMs. A log
  // that does not exist yet reads as an empty string and simply means another turn. The loop
  // yields rather than sleeps, so that the rewrite follows the call as closely as possible.
  bool SawDoSnapshotSet() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs);
    while (Read(root_ / "machine" / "vss" / "calls").find("IVssBackupComponents::DoSnapshotSet") ==
           std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The backup, with C:\data\f.txt rewritten and the stream file appended
  // to once the snapshot is taken.
  std::string BackupWithRewrite() {
    // The peer runs in the background while this process changes the files. Failures here are
    // EXPECTs because ASSERT cannot be used in a function that returns a value.
    HostProcess peer(peer_, {"backup", target_, "C:", "--store", store_}, Machine());
    EXPECT_TRUE(SawDoSnapshotSet()) << TraceText("app");
    const fs::path data = root_ / "machine" / "C" / "data";
    std::ofstream(data / "f.txt", std::ios::trunc) << kNew;
    // Appending touches only the unnamed stream, so a live read would hash "unnamed and more"
    // instead of "unnamed".
    std::ofstream(data / "streams", std::ios::app) << " and more";
    const int code = peer.WaitForExit(kRunMs);
    EXPECT_EQ(code, 0) << peer.output() << TraceText("app");
    return peer.output();
  }

  // A new store and record for the next drive.
  void Fresh() {
    // Paths missing before the first drive must not throw, hence the error code that nobody reads.
    std::error_code ignored;
    for (const char* dir : {"store", "machine/C", "machine/D", "machine/snapshots"})
      fs::remove_all(root_ / dir, ignored);
    fs::remove(root_ / "machine" / "C.ntfs", ignored);
    fs::remove(root_ / "machine" / "C.img", ignored);
    // A call left over from the previous drive would end the wait in SawDoSnapshotSet at once,
    // before the new snapshot.
    fs::remove(root_ / "machine" / "vss" / "calls", ignored);
    fs::create_directories(root_ / "machine" / "C");
    fs::create_directories(root_ / "machine" / "D");
  }

  // One full round on an image drive: backup under change, check for leftovers, restore to D:,
  // then three more backups into the same store.
  void BackUpAndRestore(const std::string& ini) {
    WriteMachine(ini);
    MakeFiles(true);
    HostProcess host = StartAgent("INIT,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const std::string out = BackupWithRewrite();
    const fs::path data = root_ / "machine" / "C" / "data";
    // The live file holds kNew well before the peer exits, so the hash of kOld can only come from
    // the snapshot.
    EXPECT_NE(out.find("ktspeer: end hash " + StreamHash(kOld) +
                       " C:\\data\\f.txt windows-win32-stream:1-data"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ktspeer: end hash " + StreamHash("unnamed") + " C:\\data\\streams "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ktspeer: end hash " + StreamHash(kStreamOld) + " C:\\data\\streams "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ktspeer:   also C:\\data\\linked too"), std::string::npos) << out;
    EXPECT_EQ(out.find(".kt-streams"), std::string::npos) << "the stream store is no file";
    EXPECT_EQ(Read(data / "f.txt"), kNew) << "the live file keeps the new bytes";
    // No snapshot is left once the job ends.
    EXPECT_FALSE(fs::exists(root_ / "machine" / "snapshots") &&
                 !fs::is_empty(root_ / "machine" / "snapshots"));
    if (fs::exists(root_ / "machine" / "btrfs" / "C")) {
      const Shell subvolumes =
          RunShell("btrfs subvolume list '" + (root_ / "machine/btrfs/C").string() + "' 2>&1");
      EXPECT_EQ(subvolumes.out.find("snapshots/"), std::string::npos) << subvolumes.out;
    }

    // Restoring to the plain folder drive D: lets the result be read directly from machine/D/r.
    HostProcess restore(peer_, {"restore", target_, "C:\\data", "--to", "D:\\r", "--store", store_},
                        Machine());
    ASSERT_EQ(restore.WaitForExit(kRunMs), 0) << restore.output() << TraceText("app");
    const fs::path restored = root_ / "machine" / "D" / "r";
    EXPECT_EQ(Read(restored / "f.txt"), kOld);
    std::string stream;
    EXPECT_EQ(platform::ReadNamedStream((restored / "streams").string(), "s", &stream), 0u);
    EXPECT_EQ(stream, kStreamOld);
    // Reruns read new snapshots: the files rewritten during the first run,
    // then none of the data (the agent's own registry files change between
    // runs); after one edit, only that file under both its names.
    const std::string caughtUp = Backup();
    // The two are f.txt and streams, both rewritten after the first run's snapshot.
    EXPECT_EQ(Count(caughtUp, "ktspeer: file changed C:\\data\\"), 2u) << caughtUp;
    const std::string unchanged = Backup();
    // Without a trailing backslash the pattern also counts the folder C:\data itself.
    EXPECT_EQ(Count(unchanged, "ktspeer: file changed C:\\data") +
                  Count(unchanged, "ktspeer: file new C:\\data"),
              0u)
        << unchanged;
    EXPECT_GE(Figure(unchanged, "unchangedFiles ([0-9]+)"), 7) << "the data's files" << unchanged;
    std::ofstream(data / "linked", std::ios::app) << " edited";
    const std::string edited = Backup();
    EXPECT_NE(edited.find("ktspeer: file changed C:\\data\\linked "), std::string::npos) << edited;
    EXPECT_NE(edited.find("ktspeer: file changed C:\\data\\linked too "), std::string::npos)
        << edited;
    // "linked " is also the start of "linked too ", so the count of 2 shows that both names are
    // reported and nothing else under the folder.
    EXPECT_EQ(Count(edited, "ktspeer: file changed C:\\data") +
                  Count(edited, "ktspeer: file new C:\\data"),
              2u)
        << edited;
    StopAgent(host);
    // Checked only after the agent has stopped; grep -F takes the path literally.
    const Shell mounts = RunShell("findmnt -rn -o TARGET | grep -F '" + root_.string() + "'");
    EXPECT_TRUE(mounts.out.empty()) << mounts.out;
  }

  std::string Backup() {
    HostProcess peer(peer_, {"backup", target_, "C:", "--store", store_}, Machine());
    EXPECT_EQ(peer.WaitForExit(kRunMs), 0) << peer.output() << TraceText("app");
    return peer.output();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Returns the first captured number, or -1 when the pattern is absent, which fails a lower-bound
  // check.
  static long long Figure(const std::string& out, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(pattern))) return -1;
    return std::stoll(match[1]);
  }

  std::string store_;
};

TEST_F(SnapshotBackupTest, SnapshotDrivesAreBackedUpAsTheyWereAtTheSnapshot) {
  struct Row {
    const char* name;
    const char* ini;
    std::string missing;  // why the machine cannot make the drive; empty: it can
  };
  const bool loop = geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 &&
                    !platform::FindProgram("mkfs.btrfs").empty();
  const bool fuse =
      access("/dev/fuse", R_OK | W_OK) == 0 && !platform::FindProgram("ntfs-3g").empty();
  const Row rows[] = {
      {"btrfs", "[volume:C]\nbtrfs=C.img\nsize=128\n",
       loop ? "" : "no loop devices or btrfs tools"},
      {"ntfs", "[volume:C]\nntfs=C.ntfs\nsize=16\n", fuse ? "" : "no FUSE or ntfs-3g"},
  };
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.missing.empty()) {
      skipped += std::string(row.name) + " drive not tested: " + row.missing + "; ";
      continue;
    }
    Fresh();
    BackUpAndRestore(row.ini);
  }
  // Skipping waits until after the loop so that one missing tool does not keep the other drive
  // from being tested; the test then counts as skipped even if that drive passed.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(SnapshotBackupTest, APlainFolderDriveIsReadLive) {
  WriteMachine("");
  MakeFiles(false);
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const std::string out = BackupWithRewrite();
  // With no snapshot the peer reads the file after the rewrite, so the new bytes are expected
  // here.
  EXPECT_NE(out.find("ktspeer: end hash " + StreamHash(kNew) +
                     " C:\\data\\f.txt windows-win32-stream:1-data"),
            std::string::npos)
      << out;
  const std::string trace = TraceText("app");
  const size_t line = trace.find("Volume not added to snap set, proceeding in non-snap mode ");
  ASSERT_NE(line, std::string::npos) << trace;
  // The search starts at the message, so an earlier occurrence of the code does not count.
  EXPECT_NE(trace.find("0x8004230e", line), std::string::npos) << trace.substr(line, 400);
  StopAgent(host);
}

}  // namespace
