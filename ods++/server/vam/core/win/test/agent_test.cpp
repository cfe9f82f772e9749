// The volume agent in ktwinsvc: the configuration's detection starts the
// build of the machine's Windows version, a peer's task and scan reach its
// manager, and the agent stops cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "dtb/service/test/support/catalog_agent.h"
#include "platform/machine.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"

namespace {

class VamAgentTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
  }
};

TEST_F(VamAgentTest, TheDefaultMachineStartsTheSixZeroBuild) {
  HostProcess host = StartAgent("INIT,MODULE,VAM_EXC");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Sup: Auto detecting module v60-v60"), std::string::npos) << trace;
  EXPECT_NE(trace.find("YV52Driver::Detect"), std::string::npos) << trace;
  EXPECT_NE(trace.find("YV51Driver::Detect"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("YV60Driver::Detect"), std::string::npos) << trace;
  StopAgent(host);
}

TEST_F(VamAgentTest, APeersTaskMakesAJobContextAndItsScanListsTheRootContainer) {
  HostProcess host = StartAgent("INIT,VAM_JOB,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  HostProcess task(peer_, {"task", target_}, Machine());
  ASSERT_EQ(task.WaitForExit(), 0) << task.output() << TraceText("app");
  EXPECT_NE(task.output().find("ktspeer: phase 33: status 0"), std::string::npos) << task.output();
  ASSERT_TRUE(WaitForTrace("app", "Deconstructing for Backup")) << TraceText("app");
  const std::string trace = TraceText("app");
  const size_t constructed = trace.find(": Constructing for Backup");
  const size_t ended = trace.find(": De-initializing for Backup");
  EXPECT_NE(constructed, std::string::npos) << trace;
  EXPECT_NE(ended, std::string::npos) << trace;
  EXPECT_LT(constructed, ended) << trace;

  HostProcess scan(peer_, {"scan", target_, "/"}, Machine());
  ASSERT_EQ(scan.WaitForExit(), 0) << scan.output() << TraceText("app");
  EXPECT_NE(scan.output().find("System State class 1814"), std::string::npos) << scan.output();
  // The OS filter object is in the tree but never listed.
  EXPECT_EQ(scan.output().find("Operating System Files"), std::string::npos) << scan.output();
  StopAgent(host);
}

// C: a folder drive with a data folder, F: a cluster shared volume, and a
// volume without a letter mounted only at C:\OnlyHere.
TEST_F(VamAgentTest, TheFileSystemContainerListsVolumesAndFolders) {
  const fs::path machine = Machine();
  for (const char* dir : {"C/data/sub", "C/data/empty", "C/OnlyHere", "F", "Vol"})
    fs::create_directories(machine / dir);
  std::ofstream(machine / "C/data/a.txt") << "x";
  fs::create_directory_symlink(machine / "C/data/sub", machine / "C/data/link");
  std::ofstream(machine / "machine.ini")
      << "[drives]\nC=C\nF=F\n[volume:F]\nfs=CSVFS\n[volume:Vol]\ndir=Vol\n";
  // The folder mount goes into the machine's mount database, as the agent
  // will read it.
  setenv("KT_MACHINE", machine.c_str(), 1);
  platform::ReloadMachine();
  std::string volume;
  for (const platform::MachineVolume& v : platform::MachineVolumes())
    if (v.key == "Vol") volume = platform::VolumeName(v);
  ASSERT_FALSE(volume.empty());
  ASSERT_EQ(platform::SetVolumeMountPoint("C:\\OnlyHere\\", volume), 0u);
  unsetenv("KT_MACHINE");
  platform::ReloadMachine();

  HostProcess host = StartAgent("INIT,VAM_EXC");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const auto scan = [&](const std::string& path) {
    HostProcess peer(peer_, {"scan", target_, path}, Machine());
    EXPECT_EQ(peer.WaitForExit(), 0) << peer.output() << TraceText("app");
    return peer.output();
  };
  const std::string volumes = scan("/File Systems");
  volume.pop_back();  // listed without its trailing "\"
  EXPECT_NE(volumes.find("ktspeer: C: class 1538 flags 32 stored 0 name type 5"), std::string::npos)
      << volumes;
  EXPECT_NE(volumes.find("ktspeer: " + volume + " class 1538 flags 32 stored 0 name type 5"),
            std::string::npos)
      << volumes;
  EXPECT_NE(volumes.find("ktspeer: 2 entries"), std::string::npos) << volumes;

  const std::string data = scan("/File Systems/C:/data");
  for (const char* line :
       {"ktspeer: sub class 1538 flags 32 ", "ktspeer: empty class 1538 flags 32 ",
        "ktspeer: link class 1538 flags 32 ", "ktspeer: a.txt class 1539 flags 0 "})
    EXPECT_NE(data.find(line), std::string::npos) << line << data;
  EXPECT_NE(data.find("ktspeer: 4 entries"), std::string::npos) << data;
  // A junction, an empty folder and a file list nothing.
  for (const char* path : {"/File Systems/C:/data/link", "/File Systems/C:/data/empty"})
    EXPECT_NE(scan(path).find("ktspeer: 0 entries"), std::string::npos) << path;
  StopAgent(host);
}

}  // namespace
