// The disaster-recovery object's driver files through ktwinsvc: backed up
// by scan path from a machine with network and storage-adapter devices
// whose drivers lie in the driver store, refused by a normal agent, and
// restored into "ktwinsvc -winpe", whose close writes the server-info file
// on X:, loads X:\Drivers' drivers with a recording drvload.exe on the PATH
// and holds the close until the test, as the wizard, takes the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dtb/service/test/support/catalog_agent.h"
#include "peer/peer_store.h"
#include "support/crafted_store.h"

namespace {

namespace fs = std::filesystem;

const char kObject[] = "System State/Disaster Recovery";
const char kStore[] = "C:\\Windows\\System32\\DriverStore\\FileRepository\\";
const char kServerInfo[] = "X:\\ServerInfo\\serverinfo.xml";

class DrObjectWinpeTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    const fs::path machine = Machine();
    fs::create_directories(machine / "X");
    std::ofstream(machine / "machine.ini") << "[drives]\nC=C\nX=X\n";
    // Two network adapters of one package, which holds its precompiled
    // form and a file hard-linked into System32\drivers; a storage adapter
    // of another.
    const fs::path repository = machine / "C/Windows/System32/DriverStore/FileRepository";
    Write(repository / "net.inf_amd64_1/net.inf", "[Version]");
    Write(repository / "net.inf_amd64_1/net.sys", "network driver");
    Write(repository / "net.inf_amd64_1/net.PNF", "precompiled");
    Write(repository / "net.inf_amd64_1/linked.dll", "linked library");
    fs::create_directories(machine / "C/Windows/System32/drivers");
    fs::create_hard_link(repository / "net.inf_amd64_1/linked.dll",
                         machine / "C/Windows/System32/drivers/linked.dll");
    Write(repository / "scsi.inf_amd64_2/scsi.inf", "[Version]");
    std::ofstream(machine / "devices.ini")
        << Device("nic0", "{4d36e972-e325-11ce-bfc1-08002be10318}", "Net", "net.inf")
        << Device("nic1", "{4d36e972-e325-11ce-bfc1-08002be10318}", "Net", "net.inf")
        << Device("hba0", "{4d36e97b-e325-11ce-bfc1-08002be10318}", "SCSIAdapter", "scsi.inf");
    // drvload.exe: each argument a line in drvload.log; a path ending in
    // c.inf fails.
    fs::create_directories(root_ / "bin");
    const fs::path tool = root_ / "bin" / "drvload.exe";
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                        << (root_ / "drvload.log").string()
                        << "'\ncase \"$1\" in *c.inf) exit 7;; esac\nexit 0\n";
    chmod(tool.c_str(), 0755);
    savedPath_ = getenv("PATH");
    setenv("PATH", ((root_ / "bin").string() + ":" + savedPath_).c_str(), 1);
    store_ = (root_ / "store").string();
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    CatalogPeerTest::TearDown();
  }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }
  static std::string Device(const std::string& name, const std::string& guid,
                            const std::string& className, const std::string& inf) {
    return "[" + name + "]\nid=PCI\\VEN_" + name + "\\0\nclassGuid=" + guid +
           "\nclass=" + className + "\nservice=" + name + "\ninstalledDriver=" + name +
           " driver|Maker|Maker|C:\\Windows\\INF\\" + inf + "|install|1.0.0.0\n";
  }

  HostProcess StartWinpeAgent(const std::string& levels) {
    fs::remove(root_ / "app" / "log" / "kttrace.txt");
    const std::string port = target_.substr(target_.find(':') + 1);
    return HostProcess(agent_,
                       {"-configuration.port=" + port, "-debug.debugOutput=" + levels,
                        "-configuration.maxServerSessionRepairWait=0",
                        "-configuration.maxClientSessionRepairAttempt=0", "-winpe"},
                       Machine());
  }
  HostProcess StartRestore() {
    return HostProcess(peer_, {"restore", target_, kObject, "--store", store_}, Machine());
  }

  // The object's stored index.
  PeerStoreObject StoredObject() {
    for (const auto& entry : fs::directory_iterator(fs::path(store_) / "objects")) {
      if (!Has(entry.path().filename().string(), "Disaster")) continue;
      PeerStoreObject object;
      std::string error;
      EXPECT_TRUE(PeerStoreParse(Read(entry.path()), &object, &error)) << error;
      return object;
    }
    ADD_FAILURE() << "no stored object";
    return PeerStoreObject();
  }

  // Backs the object up into the store with a normal agent, then has that
  // agent refuse its restore.
  void BackUpAndRefuseTheRestore() {
    HostProcess host = StartAgent("INIT,DR,DR_EXC,VAM,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    HostProcess backup(peer_, {"backup", target_, kObject, "--store", store_}, Machine());
    ASSERT_EQ(backup.WaitForExit(), 0) << backup.output() << TraceText("app");
    backup_ = backup.output();
    backupTrace_ = TraceText("app");

    HostProcess restore = StartRestore();
    EXPECT_NE(restore.WaitForExit(), 0) << restore.output();
    EXPECT_TRUE(Has(restore.output(), "status 105")) << restore.output();
    EXPECT_TRUE(Has(TraceText("app"), "Can't restore DR in non-pe mode")) << TraceText("app");
    EXPECT_FALSE(fs::exists(fs::path(Machine()) / "X" / "Windows"));
    EXPECT_FALSE(fs::exists(fs::path(Machine()) / "X" / "ServerInfo"));
    StopAgent(host);
  }

  static void MakeWinpeDrivers(const fs::path& machine) {
    for (const char* file : {"a/a.inf", "My Drv/b.inf", "c.inf"})
      Write(machine / "X" / "Drivers" / file, file);
  }

  std::string store_, savedPath_, backup_, backupTrace_;
};

TEST_F(DrObjectWinpeTest, TheDriverFilesComeBackBelowTheWinpeDriveAndTheCloseWaitsForTheWizard) {
  ASSERT_NO_FATAL_FAILURE(BackUpAndRefuseTheRestore());
  // Each package file once, though two devices offered it; no precompiled
  // file; the linked file with its own path alone.
  const std::vector<std::string> files = {"net.inf_amd64_1\\net.inf", "net.inf_amd64_1\\net.sys",
                                          "net.inf_amd64_1\\linked.dll",
                                          "scsi.inf_amd64_2\\scsi.inf"};
  for (const std::string& file : files)
    EXPECT_EQ(Count(backup_, "ktspeer: file new " + std::string(kStore) + file + " "), 1u)
        << file << backup_;
  EXPECT_FALSE(Has(backup_, ".PNF")) << backup_;
  EXPECT_FALSE(Has(backup_, "ktspeer:   also ")) << backup_;
  EXPECT_TRUE(Has(backupTrace_, "Duplicate descriptor happily ignored: ")) << backupTrace_;
  const PeerStoreObject stored = StoredObject();
  // The package folders come as the files' parents.
  std::vector<std::string> storedFiles;
  for (const auto& entry : stored.files)
    if (entry.first.back() != '\\') storedFiles.push_back(entry.first);
  std::vector<std::string> expected;
  for (const std::string& file : files) expected.push_back(kStore + file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(storedFiles, expected);
  std::string xml, missing;
  ASSERT_TRUE(PeerStore(store_).ReadObjectXml(stored, &xml, &missing)) << missing;
  TiXmlDocument document;
  document.Parse(xml.c_str());
  ASSERT_NE(document.RootElement(), nullptr) << xml;
  const TiXmlElement* info = document.RootElement()->LastChild()->ToElement();
  ASSERT_NE(info, nullptr) << xml;
  EXPECT_STREQ(info->Value(), "serverInfo");

  const fs::path machine = Machine();
  MakeWinpeDrivers(machine);
  HostProcess host = StartWinpeAgent("INIT,DR,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  HostProcess restore = StartRestore();
  ASSERT_TRUE(restore.WaitForText("ktspeer: sent the object XML")) << restore.output();
  for (const char* line : {"Failed to load driver X:\\Drivers\\c.inf",
                           "Successfully loaded driver X:\\Drivers\\a\\a.inf",
                           "Successfully loaded driver X:\\Drivers\\My Drv\\b.inf"})
    ASSERT_TRUE(WaitForTrace("app", line)) << line << TraceText("app");
  // Every file at X:\ plus its path less the volume.
  for (const std::string& file : files) {
    const std::string relative = "Windows/System32/DriverStore/FileRepository/" + file;
    std::string hostPath = relative;
    std::replace(hostPath.begin(), hostPath.end(), '\\', '/');
    EXPECT_EQ(Read(machine / "X" / hostPath), Read(machine / "C" / hostPath)) << file;
  }
  // The server-info file: the backed-up element under a declaration, in
  // its string form, and a 0.
  const fs::path serverInfo = machine / "X" / "ServerInfo" / "serverinfo.xml";
  const std::string text = Read(serverInfo);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\0');
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<serverInfo ", 0), 0u) << text;
  TiXmlDocument written;
  written.Parse(text.c_str());
  ASSERT_NE(written.RootElement(), nullptr) << text;
  TiXmlPrinter left, right;
  written.RootElement()->Accept(&left);
  info->Accept(&right);
  EXPECT_STREQ(left.CStr(), right.CStr());
  // Each driver one argument, the blank kept.
  std::vector<std::string> loaded;
  std::istringstream log(Read(root_ / "drvload.log"));
  for (std::string line; std::getline(log, line);) loaded.push_back(line);
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(loaded, (std::vector<std::string>{"X:\\Drivers\\My Drv\\b.inf", "X:\\Drivers\\a\\a.inf",
                                              "X:\\Drivers\\c.inf"}));
  // The close is still held: no reply yet.
  EXPECT_FALSE(Has(restore.output(), "close flags 2")) << restore.output();

  fs::remove(serverInfo);
  EXPECT_EQ(restore.WaitForExit(), 0) << restore.output() << TraceText("app");
  EXPECT_TRUE(Has(restore.output(), "ktspeer: close flags 2\n")) << restore.output();
  StopAgent(host);
}

TEST_F(DrObjectWinpeTest, AFileForTheDriversFolderFailsAloneAndShutdownEndsTheWait) {
  ASSERT_NO_FATAL_FAILURE(BackUpAndRefuseTheRestore());
  // A file the server adds below C:\Drivers would land in X:\Drivers,
  // whose drivers the close loads.
  PeerStore store(store_);
  PeerStoreObject object = StoredObject();
  AddCraftedFile(
      object, "C:\\Drivers\\x.inf",
      {CraftedMetadata(store, "C:\\Drivers\\x.inf", 1, 5), CraftedStream(store, 1, 1, "[bad]")});
  std::string error;
  ASSERT_TRUE(store.Save(object, &error)) << error;

  const fs::path machine = Machine();
  HostProcess host = StartWinpeAgent("INIT,DR,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  HostProcess restore = StartRestore();
  ASSERT_TRUE(restore.WaitForText("ktspeer: sent the object XML")) << restore.output();
  ASSERT_TRUE(WaitForTrace("app", "Saving server info to X:\\ServerInfo\\serverinfo.xml"))
      << TraceText("app");
  EXPECT_TRUE(Has(TraceText("app"), "Refusing to restore X:\\Drivers\\x.inf: "))
      << TraceText("app");
  EXPECT_FALSE(fs::exists(machine / "X" / "Drivers")) << TraceText("app");
  EXPECT_TRUE(fs::exists(machine / "X" /
                         "Windows/System32/DriverStore/FileRepository/scsi.inf_amd64_2/scsi.inf"));

  // The agent's shutdown ends the wait, and the agent ends cleanly.
  StopAgent(host);
  // Whichever the agent's shutdown reaches first, the shutdown event or
  // the job's contexts, the close ends with 66.
  EXPECT_TRUE(Has(TraceText("app"), "Failed to close object for restore Exception - Original: 66 "))
      << TraceText("app");
  EXPECT_NE(restore.WaitForExit(), 0) << restore.output();
  EXPECT_FALSE(Has(restore.output(), "close flags 2")) << restore.output();
}

}  // namespace
