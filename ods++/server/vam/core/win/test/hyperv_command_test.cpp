// The Hyper-V writer's container and machines through ktwinsvc and
// ktspeer, over the host of scripts/app-machine: the children's names, a
// machine on a cluster shared volume backed up with its volume pinned, a
// machine backed up from its saved state with its linked registration
// file kept out, the host components of each Windows version, and the
// restores that would overwrite a machine, name no component or find no
// writer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/text_files.h"
#include "peer/peer_store.h"
#include "sup/test/support/stream_hash.h"

namespace {

// Passed with every ktspeer run made through Peer: 240000 ms, four minutes for each command.
constexpr int kRunMs = 240000;
// The identifiers serve as file names: a machine's registration file is its identifier plus ".xml"
// in the kRegistration folder.
const char kVm1[] = "9a1d0c51-0001-4b6e-8a01-0000000000a1";
const char kVm2[] = "9a1d0c51-0002-4b6e-8a01-0000000000a2";
const char kLevels[] = "INIT,CRITICAL,VAM,VAM_VSS";
// Starts with the drive letter as a folder, the way the drive lies below machine_. Hashes adds
// that "C" itself, so a path built from this must lose its first two characters before it goes
// there.
const char kRegistration[] = "C/ProgramData/Microsoft/Windows/Hyper-V/Virtual Machines";

// Gives the text before the first space, which for md5sum and sha1sum is the digest without the
// file name. With no space in the output, find returns npos and substr keeps the whole text.
std::string FirstWord(const std::string& command) {
  const std::string out = RunShell(command).out;
  return out.substr(0, out.find(' '));
}

// The tests share one order: make the machine, start the agent, wait for AgentRuns, run ktspeer,
// then read the outcome from its output, the agent's trace and the call logs below machine_. What
// a backup puts into store_ is what later restores and RenameInStoredXml work on.
class HyperVCommandTest : public AppMachineTest {
 protected:
  // Hides the base method and puts the application in front of the options, so "--windows 6.0" is
  // passed on as "hyperv --windows 6.0".
  void MakeMachine(const std::string& options = "") {
    AppMachineTest::MakeMachine("hyperv " + options);
  }
  Run Peer(const std::vector<std::string>& args) { return Ktspeer(args, kRunMs); }
  Run Backup(const std::string& path) { return Peer({"backup", target_, path, "--store", store_}); }
  // The text on both sides makes this a whole-name match: looking for "VM1" does not succeed on a
  // line for "VM10".
  static bool Lists(const Run& run, const std::string& name) {
    return run.output.find("ktspeer: " + name + " class ") != std::string::npos;
  }
  // Text of the stored object XML of the scan path replaced by text of the
  // same length, so that the stream keeps its size.
  void RenameInStoredXml(const std::string& scanPath, const std::string& from,
                         const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    PeerStore store(store_);
    for (const std::string& held : store.Objects()) {
      // Matches the end of the held name, so "Hyper-V" does not pick an object ending in
      // "Hyper-V/VM1". The length test must come first, as the unsigned subtraction would wrap for
      // a shorter name.
      if (held.size() < scanPath.size() ||
          held.compare(held.size() - scanPath.size(), scanPath.size(), scanPath) != 0)
        continue;
      PeerStoreObject object;
      std::string error;
      ASSERT_TRUE(store.Load(held, &object, &error)) << error;
      for (PeerStoreStream& stream : object.objectStreams) {
        std::string xml, part;
        // The parts are joined before the search, since the text looked for may lie across the
        // border of two parts.
        for (const PeerStorePart& piece : stream.parts) {
          ASSERT_TRUE(store.ReadContent(piece.hash, &part));
          xml += part;
        }
        // Each stream of the object has to contain the text, and only its first occurrence is
        // replaced.
        const size_t at = xml.find(from);
        ASSERT_NE(at, std::string::npos) << xml;
        xml.replace(at, from.size(), to);
        // Content is stored by its hash, so the changed text needs a new one. The stream and its
        // single remaining part both take that hash, and the part covers the whole text.
        stream.hash = StreamHash(xml);
        ASSERT_TRUE(store.PutContent(stream.hash, xml.data(), xml.size()));
        stream.parts = {{0, static_cast<uint32_t>(xml.size()), stream.hash}};
      }
      // Saved after the content is in the store, so the object refers only to content already put
      // there. The first matching object ends the search.
      ASSERT_TRUE(store.Save(object, &error)) << error;
      return;
    }
    FAIL() << "no stored object " << scanPath;
  }
  std::string ClusterCalls() const { return Read(machine_ / "cluster.calls"); }
  std::string VssCalls() const { return Read(machine_ / "vss" / "calls"); }
  // What md5sum and sha1sum give for a file of the machine's C: drive.
  std::string Hashes(const std::string& path) const {
    // The quotes in the commands keep paths with spaces, such as the registration folder's
    // "Virtual Machines", in one argument.
    const std::string host = (machine_ / "C" / path).string();
    // The digests are joined without a separator, 32 hex digits of MD5 and then 40 of SHA-1, which
    // is how the tests expect them in ktspeer's "end hash" lines.
    return FirstWord("md5sum '" + host + "'") + FirstWord("sha1sum '" + host + "'");
  }
};

TEST_F(HyperVCommandTest, AMachineOnASharedVolumeIsBackedUpWithTheVolumePinned) {
  MakeMachine();
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");

  const Run scan = Peer({"scan", target_, "Hyper-V"});
  ASSERT_EQ(scan.code, 0) << scan.output << TraceText("app");
  // "a%2Fb" is a name with a slash in it: the slash is percent-encoded because a plain one
  // separates the levels of an object path.
  for (const char* name : {"Initial Store", "VM1", "VM2", "a%2Fb"})
    EXPECT_TRUE(Lists(scan, name)) << name << "\n" << scan.output;

  // Drops what the scan logged, so that the counts below cover the backup alone.
  fs::remove(machine_ / "cluster.calls");
  const Run backup = Backup("Hyper-V/VM1");
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  const std::string registration = std::string(kRegistration) + "/" + kVm1 + ".xml";
  // Each pair holds the path below the C folder, for hashing the file on the host, and the Windows
  // name under which ktspeer reports it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ClusterStorage/Volume1/VM1/disk.vhdx", "C:\\ClusterStorage\\Volume1\\VM1\\disk.vhdx"},
      {"ClusterStorage/Volume1/VM1/config.xml", "C:\\ClusterStorage\\Volume1\\VM1\\config.xml"},
      {registration.substr(2), std::string("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\Virtual "
                                           "Machines\\") +
                                   kVm1 + ".xml"}};
  // The digests are taken from the files on the host, so a match shows that the content sent is
  // the content on disk, not just that the name was listed.
  for (const auto& [path, windows] : files)
    EXPECT_NE(backup.output.find("ktspeer: end hash " + Hashes(path) + " " + windows +
                                 " windows-win32-stream:1-data"),
              std::string::npos)
        << windows << "\n"
        << backup.output;
  // VM2's disk lies below C:\VMs, so a backup of VM1 must not bring in that folder.
  EXPECT_EQ(backup.output.find("C:\\VMs\\"), std::string::npos) << backup.output;

  // Each descriptor asked about, the one shared volume pinned once and
  // released after the backup.
  const std::string calls = ClusterCalls();
  // The disk and the configuration share their folder; the registration
  // file has its own.
  EXPECT_GE(Count(calls, "ClusterIsPathOnSharedVolume C:\\ClusterStorage\\Volume1\\VM1"), 2u)
      << calls;
  EXPECT_GE(Count(calls,
                  "ClusterIsPathOnSharedVolume C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\"
                  "Virtual Machines"),
            1u)
      << calls;
  // The line break in the pattern ends the argument, so a longer path below the volume is not
  // counted. Together with the next count, which accepts any argument, it proves that no other
  // volume was pinned.
  EXPECT_EQ(Count(calls, "ClusterPrepareSharedVolumeForBackup C:\\ClusterStorage\\Volume1\\\n"), 1u)
      << calls;
  EXPECT_EQ(Count(calls, "ClusterPrepareSharedVolumeForBackup "), 1u) << calls;
  EXPECT_EQ(Count(calls, "ClusterClearBackupStateForSharedVolume "), 1u) << calls;
  EXPECT_LT(calls.find("ClusterPrepareSharedVolumeForBackup"),
            calls.find("ClusterClearBackupStateForSharedVolume"));

  const std::string trace = TraceText("app");
  const size_t open = trace.find("Backup open for Hyper-V virtual machine 'Online - VM1'");
  const size_t pinned =
      trace.find("BackupOpen - CSV (if any) are pinned, now creating snapshot for '");
  const size_t snapshot = trace.find("Creating per-object snapshot for object '");
  // A missing text gives npos, the largest size_t, so "open < pinned" alone would also hold with
  // the pinning line absent. Requiring the snapshot line to be found closes that gap: a position
  // below it must be a real one.
  ASSERT_NE(open, std::string::npos) << trace;
  EXPECT_LT(open, pinned) << trace;
  EXPECT_LT(pinned, snapshot) << trace;
  EXPECT_NE(snapshot, std::string::npos) << trace;
  // While the agent's own program runs the service stand-in reads every
  // stopped service as running, so the start of vmms shows in process only.
  StopAgent(host);
}

TEST_F(HyperVCommandTest, ASavedStateMachineWarnsAndKeepsItsLinkedRegistrationFileOut) {
  MakeMachine();
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run backup = Backup("Hyper-V/VM2");
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  // The backup ends with code 0 all the same: the saved state is reported as a warning, not as a
  // failure.
  EXPECT_NE(backup.output.find("warning 5150: VM2"), std::string::npos) << backup.output;
  EXPECT_NE(backup.output.find("C:\\VMs\\VM2\\disk.vhdx"), std::string::npos) << backup.output;
  // Any mention of the file's name in the output would count, not just a hash line for it.
  EXPECT_EQ(backup.output.find(std::string(kVm2) + ".xml"), std::string::npos) << backup.output;
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find(std::string("Hyper-V registration file ") + kVm2 +
                       ".xml is a symbolic link. Not backing up."),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Adding virtual machine registration file filter '"), std::string::npos)
      << trace;
  // A machine off the shared volumes pins none.
  EXPECT_EQ(ClusterCalls().find("ClusterPrepareSharedVolumeForBackup"), std::string::npos);
  StopAgent(host);
}

TEST_F(HyperVCommandTest, TheHostComponentsOfEachWindowsVersion) {
  struct Case {
    const char* version;
    const char* object;
    const char* line;
  };
  // The host's metadata is "Initial Store" on 6.1 and "Host Component" on 6.2, where "Initial
  // Store" is opened like an ordinary virtual machine. The middle case guards that switch.
  const Case cases[] = {
      {"6.1", "Hyper-V/Initial Store",
       "Backup open for Hyper-V Hypervisor Metadata (Initial Store)"},
      {"6.2", "Hyper-V/Initial Store", "Backup open for Hyper-V virtual machine 'Initial Store'"},
      {"6.2", "Hyper-V/Host Component",
       "Backup open for Hyper-V Hypervisor Metadata (Host Component)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.object);
    // Every case builds its machine afresh and starts with no trace, otherwise a line left by the
    // case before could satisfy the search. The agent of that case has been stopped by then.
    fs::remove_all(machine_);
    fs::remove(root_ / "app" / "log" / "kttrace.txt");
    MakeMachine(std::string("--windows ") + c.version);
    HostProcess host = StartAgent(kLevels);
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run backup = Backup(c.object);
    EXPECT_EQ(backup.code, 0) << backup.output << TraceText("app");
    EXPECT_NE(TraceText("app").find(c.line), std::string::npos) << TraceText("app");
    StopAgent(host);
  }
}

TEST_F(HyperVCommandTest, WindowsServer2008BacksUpWithoutPinning) {
  MakeMachine("--windows 6.0");
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run backup = Backup("Hyper-V/VM1");
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Backups of Hyper-V do not have CSV support on Windows Server 2008 (6.0)."),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("CSV is only supported on Windows Server 2008 R2 and later (6.1)."),
            std::string::npos)
      << trace;
  EXPECT_EQ(ClusterCalls().find("ClusterPrepareSharedVolumeForBackup"), std::string::npos)
      << ClusterCalls();
  // The disk keeps its path below ClusterStorage and is still backed up; only the pinning is left
  // out on 6.0.
  EXPECT_NE(backup.output.find("C:\\ClusterStorage\\Volume1\\VM1\\disk.vhdx"), std::string::npos)
      << backup.output;
  StopAgent(host);
}

TEST_F(HyperVCommandTest, RestoresOverAMachineWithoutAComponentAndWithoutTheWriter) {
  MakeMachine();
  HostProcess host = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  // This one backup feeds all three restores below, so their order matters: each starts from the
  // store and folders the step before left.
  ASSERT_EQ(Backup("Hyper-V/VM1").code, 0) << TraceText("app");
  const fs::path vm1 = machine_ / "C" / "ClusterStorage" / "Volume1" / "VM1";
  // Kept outside machine_ as the reference for the later comparison, because the machine's own
  // folder is deleted in between.
  const fs::path copy = root_ / "VM1-before";
  fs::copy(vm1, copy, fs::copy_options::recursive);
  const std::string disk = Hashes("ClusterStorage/Volume1/VM1/disk.vhdx");

  // The machine still exists: refused before any component is added.
  fs::remove(machine_ / "vss" / "calls");
  const Run over = Peer({"restore", target_, "Hyper-V/VM1", "--store", store_});
  EXPECT_EQ(over.code, 1) << over.output;
  EXPECT_NE(over.output.find("status 36"), std::string::npos) << over.output;
  std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Restoring selection 'VM1' would overwrite 'VM1'. User must remove existing "
                       "instance prior to restore."),
            std::string::npos)
      << trace;
  EXPECT_EQ(VssCalls().find("SetSelectedForRestore"), std::string::npos) << VssCalls();
  // The refusal must also leave the existing disk as it was, hence the digest taken beforehand.
  EXPECT_EQ(Hashes("ClusterStorage/Volume1/VM1/disk.vhdx"), disk);
  StopAgent(host);

  // The container's record names no component for VM1 any more: its
  // files come back writerless, below the folders the writer reports.
  RenameInStoredXml("Hyper-V", "displayName=\"VM1\"", "displayName=\"VMx\"");
  // With the folder gone, the files compared below can only be there because the restore wrote
  // them.
  fs::remove_all(vm1);
  fs::remove(root_ / "app" / "log" / "kttrace.txt");
  HostProcess second = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << second.output() << TraceText("app");
  const Run writerless = Peer({"restore", target_, "Hyper-V/VM1", "--store", store_});
  EXPECT_EQ(writerless.code, 0) << writerless.output << TraceText("app");
  trace = TraceText("app");
  EXPECT_NE(trace.find("Failed to find VSS component for selection 'VM1' - doing a writerless "
                       "restore."),
            std::string::npos)
      << trace;
  // diff -r ends with 0 only when both trees hold the same names with the same content, so missing
  // and surplus files fail too.
  const Shell diff = RunShell("diff -r '" + copy.string() + "' '" + vm1.string() + "' 2>&1");
  EXPECT_EQ(diff.code, 0) << diff.out;
  StopAgent(second);

  // No Hyper-V writer at all.
  Write(machine_ / "vss" / "writers.xml", "<writers>\n</writers>\n");
  fs::remove(root_ / "app" / "log" / "kttrace.txt");
  HostProcess third = StartAgent(kLevels);
  ASSERT_TRUE(AgentRuns()) << third.output() << TraceText("app");
  const Run none = Peer({"restore", target_, "Hyper-V/VM1", "--store", store_});
  trace = TraceText("app");
  EXPECT_NE(trace.find(
                "No Hyper-V writer bound, not processing restore options for restore begin signal"),
            std::string::npos)
      << none.output << trace;
  // VM1's folder is back from the previous restore, yet without the writer this one is not refused
  // as the first was.
  EXPECT_EQ(none.code, 0) << none.output;
  EXPECT_EQ(none.output.find("failed:"), std::string::npos) << none.output;
  StopAgent(third);
}

}  // namespace
