// The registry through ktwinsvc and "ktspeer backup": the registry writer
// (alone in the scripted snapshot service) brings the config folder's
// hives, the profile list (written into the SOFTWARE hive file with
// hivexregedit before the agent starts) the user profiles' hives; the
// stored hives are real hive files, and the options leave the user hives
// out or are traced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/hive_merge.h"
#include "ods++/server/vam/test/support/registry_writer.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "peer/peer_store.h"
#include "platform/machine.h"
#include "platform/power.h"

namespace {

constexpr int kRunMs = 240000;
constexpr uint32_t kBackupData = 1;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class RegistryCommandTest : public AppMachineTest {
 protected:
  void SetUp() override {
    AppMachineTest::SetUp();
    MakeWriterMachine(RegistryWriterXml());
    Write("C/Users/a/NTUSER.MAN", "a's mandatory hive");
    Write("C/Users/a/NTUSER.DAT", "a's other hive");
    Write("C/Users/b/NTUSER.DAT", "b's hive");
    fs::create_directories(machine_ / "C" / "Users" / "c");
  }

  void Write(const std::string& path, const std::string& data) {
    const fs::path file = machine_ / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
  }
  // The profiles A, B, C and ".DEFAULT" merged into the SOFTWARE hive.
  void MergeProfiles() {
    std::string reg;
    const std::pair<const char*, const char*> profiles[] = {
        {"S-1-5-21-7-1001", "C:\\\\Users\\\\a"},
        {"S-1-5-21-7-1002", "C:\\\\Users\\\\b"},
        {"S-1-5-21-7-1003", "C:\\\\Users\\\\c"},
        {".DEFAULT", "C:\\\\Users\\\\b"},
    };
    for (const auto& profile : profiles)
      reg += std::string("[\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
             profile.first + "]\n\"ProfileImagePath\"=\"" + profile.second + "\"\n\n";
    MergeIntoHive(Machine(), Software(), root_ / "profiles.reg", reg);
  }
  std::string Software() const {
    return (machine_ / "C/Windows/System32/config/SOFTWARE").string();
  }

  // A backup of the registry through an agent started with extra
  // configuration; the stored files, which hold the config hives.
  std::vector<std::string> BackUpTheRegistry() {
    HostProcess host = StartAgent("INIT,CRITICAL,VAM_REG");
    EXPECT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    const Run backup = Backup("System State/Registry");
    EXPECT_EQ(backup.code, 0) << backup.output << TraceText("app");
    StopAgent(host);
    const std::vector<std::string> paths = StoredPaths();
    for (const char* hive : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"})
      EXPECT_TRUE(Has(paths, std::string("C:\\Windows\\System32\\config\\") + hive))
          << hive << ::testing::PrintToString(paths);
    return paths;
  }
  // A restore of the registry object in place through an agent with those
  // trace levels; the peer's run, which succeeded.
  Run RestoreTheRegistry(const char* levels) {
    HostProcess host = StartAgent(levels);
    EXPECT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    HostProcess peer(peer_, {"restore", target_, "System State/Registry", "--store", store_},
                     Machine());
    const int code = peer.WaitForExit(kRunMs);
    StopAgent(host);
    EXPECT_EQ(code, 0) << peer.output() << TraceText("app");
    return {code, peer.output()};
  }
  Run Backup(const std::string& path) {
    return Ktspeer({"backup", target_, path, "--store", store_}, kRunMs);
  }
  // The stored files of the registry object, by their folded paths.
  std::vector<std::string> StoredPaths() {
    std::vector<std::string> paths;
    PeerStoreObject object;
    if (!Load(&object)) return paths;
    for (const auto& file : object.files) paths.push_back(Lower(file.first));
    return paths;
  }
  bool Load(PeerStoreObject* object) {
    PeerStore store(store_);
    for (const std::string& held : store.Objects()) {
      if (held.size() < 9 || held.compare(held.size() - 9, 9, "\\Registry")) continue;
      std::string error;
      EXPECT_TRUE(store.Load(held, object, &error)) << error;
      return true;
    }
    ADD_FAILURE() << "no registry object in the store";
    return false;
  }
  // The data of a stored file, written to a host file of its own.
  fs::path StoredData(const std::string& path) {
    PeerStore store(store_);
    PeerStoreObject object;
    std::string data, part;
    if (Load(&object))
      for (const auto& file : object.files) {
        if (Lower(file.first) != Lower(path)) continue;
        for (const PeerStoreStream& stream : file.second.streams)
          if (stream.streamType == kBackupData && stream.name.empty())
            for (const PeerStorePart& piece : stream.parts)
              if (store.ReadContent(piece.hash, &part)) data += part;
      }
    const fs::path out = root_ / ("stored-" + std::to_string(++stored_));
    std::ofstream(out, std::ios::binary) << data;
    return out;
  }
  static std::string Md5(const fs::path& file) {
    return RunShell("md5sum < '" + file.string() + "'").out;
  }
  static bool Has(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), Lower(path)) != paths.end();
  }

  int stored_ = 0;
};

TEST_F(RegistryCommandTest, TheHivesAndTheUserProfilesHivesAreStoredAsRealHives) {
  MergeProfiles();
  const std::vector<std::string> paths = BackUpTheRegistry();
  EXPECT_TRUE(Has(paths, "C:\\Users\\a\\NTUSER.MAN"));
  EXPECT_FALSE(Has(paths, "C:\\Users\\a\\NTUSER.DAT")) << "the mandatory hive wins";
  EXPECT_TRUE(Has(paths, "C:\\Users\\b\\NTUSER.DAT"));
  EXPECT_TRUE(Has(paths, "C:\\Windows\\System32\\config\\systemprofile\\NTUSER.DAT"))
      << "the agent's own profile";
  for (const std::string& path : paths) EXPECT_EQ(path.find("users\\c"), std::string::npos) << path;

  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Backing up user hive registry profiles"), std::string::npos);
  for (const char* mapped : {"S-1-5-21-7-1001 >> C:\\Users\\a\\NTUSER.MAN",
                             "S-1-5-21-7-1002 >> C:\\Users\\b\\NTUSER.DAT",
                             "S-1-5-21-7-1003 >> C:\\Users\\c\\\n", "S-1-5-18 >> "})
    EXPECT_NE(trace.find(std::string("Mapped user sid to hive ") + mapped), std::string::npos)
        << mapped << trace;
  EXPECT_EQ(trace.find("Mapped user sid to hive .DEFAULT"), std::string::npos);

  // The stored hives are hive files; the user hives the bytes they were.
  const fs::path system = StoredData("C:\\Windows\\System32\\config\\SYSTEM");
  const fs::path software = StoredData("C:\\Windows\\System32\\config\\SOFTWARE");
  const Shell opened =
      RunShell("printf 'cd \\\\Select\\nlsval\\n' | hivexsh '" + system.string() + "' 2>&1");
  EXPECT_EQ(opened.code, 0) << opened.out;
  EXPECT_NE(opened.out.find("\"Current\"=dword:00000001"), std::string::npos) << opened.out;
  EXPECT_EQ(RunShell("hivexget '" + system.string() + "' '\\Select' Current 2>&1").out, "1\n");
  EXPECT_EQ(RunShell("hivexget '" + software.string() +
                     "' '\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-7-1001' "
                     "ProfileImagePath 2>&1")
                .out,
            "C:\\Users\\a\n");
  EXPECT_EQ(Md5(StoredData("C:\\Users\\a\\NTUSER.MAN")), Md5(machine_ / "C/Users/a/NTUSER.MAN"));
  EXPECT_EQ(Md5(StoredData("C:\\Users\\b\\NTUSER.DAT")), Md5(machine_ / "C/Users/b/NTUSER.DAT"));
}

// The restore writes each file back where it came from: the user hives
// too, though no writer component holds them.
TEST_F(RegistryCommandTest, TheUserHivesAreRestoredWhereTheyCameFrom) {
  MergeProfiles();
  BackUpTheRegistry();
  const std::string a = Md5(machine_ / "C/Users/a/NTUSER.MAN");
  const std::string b = Md5(machine_ / "C/Users/b/NTUSER.DAT");
  Write("C/Users/a/NTUSER.MAN", "changed since");
  fs::remove(machine_ / "C/Users/b/NTUSER.DAT");
  const Run restore = RestoreTheRegistry("INIT,CRITICAL,VAM_VSS");
  EXPECT_EQ(restore.output.find("file error"), std::string::npos) << restore.output;
  EXPECT_EQ(Md5(machine_ / "C/Users/a/NTUSER.MAN"), a);
  EXPECT_EQ(Md5(machine_ / "C/Users/b/NTUSER.DAT"), b);
  EXPECT_NE(TraceText("app").find("Restore root C:\\Users\\a\\NTUSER.MAN"), std::string::npos)
      << "the hive itself, not its profile folder";
}

// A server restores what it backed up: an agent that no longer lists the
// registry (no writers, as in WinPE) still gets it from the store.
TEST_F(RegistryCommandTest, ARegistryTheAgentNoLongerListsIsRestoredFromTheStore) {
  MergeProfiles();
  BackUpTheRegistry();
  const std::string b = Md5(machine_ / "C/Users/b/NTUSER.DAT");
  fs::remove(machine_ / "C/Users/b/NTUSER.DAT");
  std::ofstream(machine_ / "vss" / "writers.xml") << "<writers/>";
  const Run restore = RestoreTheRegistry("INIT,CRITICAL,VAM_VSS");
  EXPECT_NE(restore.output.find("the agent does not list Registry"), std::string::npos)
      << restore.output;
  EXPECT_EQ(Md5(machine_ / "C/Users/b/NTUSER.DAT"), b);
}

TEST_F(RegistryCommandTest, ExcludedProfilesAndOptionsOffAreTraced) {
  MergeProfiles();
  std::ofstream(root_ / "app" / "config" / "ktconfig.ini", std::ios::app)
      << "\n[configuration]\nexcludeUserRegistryProfiles=yes\n[v60.Registry]\nreplaceHives=no\n";
  const std::vector<std::string> paths = BackUpTheRegistry();
  for (const std::string& path : paths) EXPECT_EQ(path.find("ntuser"), std::string::npos) << path;
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Not backing up user hive registry profiles"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Registry will not replace hives"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Registry will not process system hive"), std::string::npos);
}

// A restore in place: the hives go to the private folder, are fixed up
// there and named in the replacement list of the next start; the live
// MountedDevices changed since the backup is kept.
TEST_F(RegistryCommandTest, TheRestoredHivesAreFixedUpAndReplacedForTheNextStart) {
  const std::string system = (machine_ / "C/Windows/System32/config/SYSTEM").string();
  MergeIntoHive(Machine(), system, root_ / "before.reg",
                "[\\MountedDevices]\n\"V\"=dword:00000001\n");
  MergeIntoHive(Machine(), Software(), root_ / "reliability.reg",
                "[\\Microsoft\\Windows\\CurrentVersion\\Reliability]\n"
                "\"LastAliveStamp\"=dword:00000001\n\"DirtyShutdown\"=dword:00000001\n");
  BackUpTheRegistry();
  MergeIntoHive(Machine(), system, root_ / "after.reg",
                "[\\MountedDevices]\n\"V\"=dword:00000002\n");
  RestoreTheRegistry("INIT,CRITICAL");
  const std::string trace = TraceText("app");
  const size_t mounted = trace.find("Mounting hive C:\\");
  ASSERT_NE(mounted, std::string::npos) << trace;
  const std::string guid = trace.substr(mounted + 17, 36);
  const fs::path folder = machine_ / "C" / guid;
  for (const char* hive : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"}) {
    EXPECT_NE(trace.find(std::string("Mounting hive C:\\") + guid + "\\" + hive), std::string::npos)
        << hive;
  }
  std::ifstream in(machine_ / "registry_replace");
  const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* hive : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"})
    EXPECT_NE(list.find((folder / hive).string() + "\t"), std::string::npos) << hive << list;
  const std::string restored = (folder / "SYSTEM").string();
  const Shell id = RunShell("hivexget '" + restored +
                            "' '\\ControlSet001\\Control\\BackupRestore\\SystemStateRestore' "
                            "LastRestoreId 2>&1");
  EXPECT_EQ(id.out.size(), 37u) << id.out;
  EXPECT_NE(RunShell("hivexget '" + restored + "' '\\CurrentControlSet' 2>&1").code, 0);
  EXPECT_EQ(RunShell("hivexget '" + restored + "' '\\MountedDevices' V 2>&1").out, "2\n");
  EXPECT_NE(RunShell("hivexget '" + (folder / "SOFTWARE").string() +
                     "' '\\Microsoft\\Windows\\CurrentVersion\\Reliability' LastAliveStamp 2>&1")
                .code,
            0);

  // The next start: the restored hives are the live ones, the old copies
  // and the folder are gone.
  setenv("KT_MACHINE", Machine().c_str(), 1);
  platform::ReloadMachine();
  platform::BootMachine();
  EXPECT_EQ(RunShell("hivexget '" + system +
                     "' '\\ControlSet001\\Control\\BackupRestore\\SystemStateRestore' "
                     "LastRestoreId 2>&1")
                .out,
            id.out);
  EXPECT_FALSE(fs::exists(folder));
  for (const char* hive : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"})
    for (const char* suffix : {"", ".security"})
      EXPECT_FALSE(fs::exists(machine_ / "C/Windows/System32/config" /
                              (std::string("old_") + hive + suffix)))
          << hive << suffix;
}

// The live registry left alone with "replaceHives" off: the hives stay in
// the private folder, nothing is mounted or replaced.
TEST_F(RegistryCommandTest, WithoutReplacingTheHivesStayInTheFolder) {
  BackUpTheRegistry();
  std::ofstream(root_ / "app" / "config" / "ktconfig.ini", std::ios::app)
      << "\n[v60.Registry]\nreplaceHives=no\n";
  RestoreTheRegistry("INIT,CRITICAL");
  const std::string trace = TraceText("app");
  EXPECT_EQ(trace.find("Mounting hive "), std::string::npos) << trace;
  EXPECT_FALSE(fs::exists(machine_ / "registry_replace"));
  size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(machine_ / "C"))
    if (entry.path().filename().string().size() == 36 && fs::exists(entry.path() / "SYSTEM"))
      ++folders;
  EXPECT_EQ(folders, 1u);
}

}  // namespace
