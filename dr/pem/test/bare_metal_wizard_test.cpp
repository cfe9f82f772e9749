// A bare-metal recovery through the wizard, in this process on the
// offscreen platform with -drPageFile, its boxes answered by the test.
// A source machine (one MBR disk: an active system partition and C:, the
// registry writer alone in the snapshot service) is backed up by ktwinsvc
// into a store: the disaster recovery object, C: and the registry. The
// wizard's machine has X:, a disk too small for the source's and one of
// 96 MiB; netsh answers an adapter on DHCP. ktspeer restores the disaster
// recovery object, then C: and the registry in one job, as a server does:
// C: reaches the rebuilt Windows volume, which has no letter in WinPE,
// through the restore map and its GUID path. The rebuilt disk's
// partitions are mounted from its image afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <cstdio>
#include <memory>
#include <sstream>

#include "dr/drm/test/support/dr_machine.h"
#include "dr/pem/error_page.h"
#include "dr/pem/network_status_page.h"
#include "dr/pem/status_page.h"
#include "dr/pem/volume_select_page.h"
#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/registry_writer.h"
#include "platform/ntfs_image.h"
#include "sup++/trace/y_log_base.h"
#include "sup/core/global_objects.h"
#include "support/modal_answers.h"
#include "support/netsh_machine.h"
#include "support/wizard_machine.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr int kRunMs = 240000;
const char kObject[] = "System State/Disaster Recovery";

// The wizard suite's start and stop, for a test on the agent fixture.
struct Wizard : wizard_test::WizardSuite {
  using WizardSuite::main_;
  using WizardSuite::port_;
  using WizardSuite::Recorded;
  using WizardSuite::RunWizard;
  using WizardSuite::StartWizard;
  using WizardSuite::StopWizard;
};

// A partition of a disk image mounted read-only through a loop device.
class PartitionMount {
 public:
  PartitionMount(const std::string& image, const DumpedPartition& partition, const std::string& dir)
      : dir_(dir) {
    device_ =
        ToolOutput("losetup --find --show --offset " + std::to_string(partition.start * 512) +
                   " --sizelimit " + std::to_string(partition.size * 512) + " '" + image + "'");
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    mounted_ = !device_.empty() && platform::MountNtfsImageReadOnly(device_, dir_) == 0;
  }
  ~PartitionMount() {
    if (mounted_) platform::UnmountNtfsImageAt(dir_);
    if (!device_.empty()) ToolOutput("losetup -d '" + device_ + "'");
  }
  PartitionMount(const PartitionMount&) = delete;
  PartitionMount& operator=(const PartitionMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string dir_, device_;
  bool mounted_ = false;
};

// The bytes as od prints them, one blank between.
std::string OdText(const std::string& bytes) {
  std::string octal;
  char digits[8];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "\\%03o", c);
    octal += digits;
  }
  return dr_machine::OdBytes("printf '" + octal + "'");
}

// Little-endian bytes of a number.
std::string LittleEndian(uint64_t value, size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

class BareMetalWizard : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    store_ = (root_ / "store").string();
  }
  void TearDown() override {
    if (usingImages_) platform::LeaveNtfsImages();
    if (Wizard::main_) Wizard::StopWizard();
    CatalogPeerTest::TearDown();
  }

  // The source machine's disk, volumes and files; its system partition
  // written into its SYSTEM hive.
  void MakeSource() {
    const std::string machine = Machine();
    MakeEmptyImage(DiskImagePath(machine, 0), 64 * kMiB);
    SfdiskImage(DiskImagePath(machine, 0),
                "label: dos\nlabel-id: 0x5eed0001\nunit: sectors\n\n"
                "disk.img1 : start=2048, size=32768, type=7, bootable\n"
                "disk.img2 : start=34816, size=81920, type=7\n");
    for (const char* dir : {"Sys", "vss", "C/Windows", "C/Users/a", "C/Data/Deep Folder"})
      fs::create_directories(fs::path(machine) / dir);
    std::ofstream(fs::path(machine) / "machine.ini")
        << "[drives]\nC=C\n[disk0]\nimage=disk0.img\nbus=sata\n"
           "[volume:Sys]\npartitions=0:1\nlabel=System Reserved\n"
           "[volume:C]\npartitions=0:2\nlabel=Windows\n";
    std::ofstream(fs::path(machine) / "vss" / "writers.xml") << RegistryWriterXml();
    std::ofstream(fs::path(machine) / "C/Users/a/notes.txt") << "a's notes\n";
    std::ofstream(fs::path(machine) / "C/Windows/win.ini") << "[fonts]\n";
    std::ofstream blob(fs::path(machine) / "C/Data/Deep Folder/blob.bin", std::ios::binary);
    for (int i = 0; i < 200000; ++i) blob.put(static_cast<char>(i * 7));
    blob.close();
    setenv("KT_MACHINE", machine.c_str(), 1);
    platform::ReloadMachine();
    dr_machine::SetSystemPartition("Sys");
    // What Windows' mount manager keeps for C: in the SYSTEM hive: the
    // disk's signature and the partition's byte offset.
    WriteMountedDevice(u"\\DosDevices\\C:",
                       LittleEndian(0x5eed0001, 4) + LittleEndian(34816ull * 512, 8));
  }

  static void WriteMountedDevice(const std::u16string& name, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0,
                                       platform::KEY_ALL_ACCESS, &key, nullptr),
              0u);
    EXPECT_EQ(platform::RegSetValueEx(key, name.c_str(), REG_BINARY,
                                      reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<uint32_t>(bytes.size())),
              0u);
    platform::RegCloseKey(key);
    ASSERT_EQ(platform::FlushRegistry(), 0u);
  }

  void BackUpTheSource() {
    HostProcess host = StartAgent("INIT,CRITICAL");
    ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
    for (const char* path : {kObject, "C:", "System State/Registry"}) {
      const Run backup = Ktspeer({"backup", target_, path, "--store", store_}, kRunMs);
      ASSERT_EQ(backup.code, 0) << path << "\n" << backup.output << TraceText("app");
    }
    StopAgent(host);
  }

  // The wizard's machine: X:, the agent's modules beside the program, and
  // blank disks of 32 and 96 MiB.
  static std::string TargetMachine(const fs::path& root) {
    const fs::path bin = root / "C" / "App" / "win" / "x86_64";
    for (const char* module : {"ktwindtb.so", "ktwinods.so", "ktwindrm.so", "ktwinmgd.so",
                               "ktwinv60.so", "ktwinv52.so", "ktwinv51.so"})
      fs::create_symlink(fs::path(KT_STAGE_DIR "/win/x86_64") / module, bin / module);
    // The agent's catalogues beside the wizard's own, which the suite links;
    // the support one names the module detection file.
    const fs::path resource = root / "C" / "App" / "resource";
    fs::create_directories(resource);
    for (const auto& entry : fs::directory_iterator(KT_STAGE_DIR "/resource")) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".msg" && name != "ktxxxgui.msg" && name != "ktxxxpem.msg")
        fs::create_symlink(entry.path(), resource / name);
    }
    fs::create_directories(root / "C" / "App" / "config");
    fs::create_directories(root / "C" / "App" / "log");
    fs::create_directories(root / "C" / "App" / "database");
    fs::copy_file(KT_SOURCE_DIR "/config/ktdetect.ini",
                  root / "C" / "App" / "config" / "ktdetect.ini");
    fs::copy_file(KT_STAGE_DIR "/config/ktconfig.ini",
                  root / "C" / "App" / "config" / "ktconfig.ini");
    // The page file's tool by its system path, into the suite's record.
    wizard_test::WriteRecorder(root / "C/Windows/System32/wpeutil.exe", root / "wpeutil.log");
    // The registry object is found through its writer, as on the source.
    fs::create_directories(root / "vss");
    std::ofstream(root / "vss" / "writers.xml") << RegistryWriterXml();
    MakeEmptyImage(DiskImagePath(root.string(), 0), 32 * kMiB);
    MakeEmptyImage(DiskImagePath(root.string(), 1), 96 * kMiB);
    return "[disk0]\nimage=disk0.img\nbus=sata\n[disk1]\nimage=disk1.img\nbus=sata\n";
  }

  // A ktspeer restore into the wizard, run beside its event loop.
  std::unique_ptr<QProcess> StartRestore(const QStringList& paths) {
    auto peer = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KT_MACHINE", QString::fromStdString(Machine()));
    peer->setProcessEnvironment(environment);
    peer->setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = {"restore", "127.0.0.1:" + QString::number(Wizard::port_)};
    arguments << paths << "--store" << QString::fromStdString(store_);
    peer->start(QString::fromStdString(peer_), arguments);
    return peer;
  }
  static bool Ended(QProcess& peer) {
    return QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, kRunMs);
  }
  static std::string Output(QProcess& peer) { return peer.readAll().toStdString(); }
  // Every trace file of the wizard's machine, the one moved to the boot
  // drive included.
  static std::string WizardTrace() {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(LibraryMachine::root()))
      if (entry.path().filename() == "kttrace.txt") text += wizard_test::Slurp(entry.path());
    return text;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  std::string store_;
  bool usingImages_ = false;
};

#define SKIP_WITHOUT_MOUNTS()                                            \
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 || \
      access("/dev/fuse", R_OK | W_OK) != 0)                             \
  GTEST_SKIP() << "needs root, loop devices and FUSE to mount the rebuilt volumes"

TEST_F(BareMetalWizard, RebuildsTheBackedUpMachineFromTheRecoveryMedium) {
  SKIP_WITHOUT_MOUNTS();
  ASSERT_NO_FATAL_FAILURE(MakeSource());
  ASSERT_NO_FATAL_FAILURE(BackUpTheSource());

  ASSERT_NO_FATAL_FAILURE(
      Wizard::StartWizard({"-drPageFile", "-debug.debugOutput=INIT,CRITICAL,DR,DR_EXC,WINPE"},
                          "offscreen", TargetMachine));
  // The host program keeps the rebuilt volumes' file systems mounted.
  ASSERT_EQ(platform::UseNtfsImages(), 0u);
  usingImages_ = true;
  wizard_test::ScriptNetsh(
      {{"interface|show|interface", wizard_test::Reply(wizard_test::AdapterList({"Eth 1"}))},
       {"*", wizard_test::Reply(wizard_test::AdapterAddresses(true, "10.0.0.5"))}});
  const fs::path target = LibraryMachine::root();
  const fs::path document = target / "X" / "ServerInfo" / "serverinfo.xml";

  std::string bootDrive, tracePath;
  const int reply = Wizard::RunWizard([&](YMainWindow& window) {
    wizard_test::ModalAnswers answers;
    window.m_pNext->click();
    ASSERT_EQ(window.GetPageIndex(), 1);
    window.m_pNext->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetPageIndex() == 2; }));
    EXPECT_EQ(static_cast<YNetworkStatusPage*>(window.GetCurrentPage())->m_pIpAddressValue->text(),
              "10.0.0.5");

    // The object's close waits for the wizard to take the document.
    std::unique_ptr<QProcess> recovery = StartRestore({kObject});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.GetPageIndex() == 3 || recovery->state() == QProcess::NotRunning; },
        kRunMs));
    ASSERT_EQ(recovery->state(), QProcess::Running) << Output(*recovery) << WizardTrace();
    EXPECT_TRUE(fs::exists(document));
    auto& volumes = *static_cast<YVolumeSelectPage*>(window.GetCurrentPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumes.m_pVolumeView->topLevelItemCount() == 2; }));
    EXPECT_TRUE(window.IsNextEnabled());
    answers.Box(QMessageBox::Yes).Box(QMessageBox::Yes);
    window.m_pNext->click();
    ASSERT_EQ(window.GetPageIndex(), 4);
    ASSERT_TRUE(Ended(*recovery));
    EXPECT_EQ(recovery->exitCode(), 0) << Output(*recovery);
    EXPECT_FALSE(fs::exists(document));

    auto& status = *static_cast<YStatusPage*>(window.GetCurrentPage());
    // Phase 2, unless the layout failed into the error page.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return window.GetPageIndex() != 4 ||
                 status.m_pRestoringSystem->text() == "<b>Restoring System</b>";
        },
        kRunMs));
    if (auto* error = dynamic_cast<YErrorPage*>(window.GetCurrentPage()))
      FAIL() << error->m_pErrorLog->toPlainText().toStdString() << WizardTrace();
    bootDrive = window.m_context.GetBootDriveLetter();
    tracePath = SvcGetGlobalLogger()->GetPath();
    // The agent in WinPE lists no registry object (it has no writers): the
    // peer catalogs it from the store, as a server from its records.
    answers.Box(QMessageBox::Ok);
    std::unique_ptr<QProcess> system = StartRestore({"C:", "System State/Registry"});
    ASSERT_TRUE(Ended(*system));
    const std::string restored = Output(*system);
    ASSERT_EQ(system->exitCode(), 0) << restored << WizardTrace();
    EXPECT_TRUE(Has(restored, "the agent does not list Registry")) << restored;
    // The rebuilt Windows volume has no letter in WinPE: the restore map
    // leads C: to it, not to the medium's own C:.
    EXPECT_FALSE(fs::exists(target / "C" / "Users" / "a" / "notes.txt"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return window.GetPageIndex() != 4 ||
                 (status.GetState() == YStatusPage::STATE_COMPLETE && answers.Done());
        },
        kRunMs))
        << answers.Texts().join("\n").toStdString() << "\n"
        << restored << WizardTrace();
    if (auto* error = dynamic_cast<YErrorPage*>(window.GetCurrentPage()))
      FAIL() << error->m_pErrorLog->toPlainText().toStdString() << WizardTrace();
    // The volume page's two questions, then the end.
    ASSERT_EQ(answers.Texts().size(), 3) << answers.Texts().join("\n").toStdString();
    EXPECT_TRUE(answers.Texts()[1].contains("(96 MB) (Sata)")) << answers.Texts()[1].toStdString();
    EXPECT_EQ(answers.Texts()[2], "Recovery Complete");
    window.m_pNext->click();
    ASSERT_EQ(window.GetPageIndex(), 5);
    window.m_pCancel->click();
  });
  EXPECT_EQ(reply, 0);

  // One page file from the boot drive's setting, two from the status page.
  ASSERT_FALSE(bootDrive.empty());
  if (bootDrive.back() != '\\') bootDrive += '\\';
  const std::string pageFile = "CreatePageFile\n/path=" + bootDrive + "drpagefile.sys\n/size=512\n";
  const std::string wpeutil = Wizard::Recorded("wpeutil");
  size_t pageFiles = 0;
  for (size_t at = wpeutil.find(pageFile); at != std::string::npos;
       at = wpeutil.find(pageFile, at + 1))
    ++pageFiles;
  EXPECT_EQ(pageFiles, 3u) << wpeutil;
  EXPECT_EQ(tracePath, bootDrive + "kttrace.txt");
  // The trace file closes as the wizard's end would close it, before the
  // rebuilt volumes are unmounted.
  SvcGetGlobalLogger()->Close();
  platform::LeaveNtfsImages();
  usingImages_ = false;

  // The source's table on the disk that fits.
  const std::string rebuilt = DiskImagePath(target.string(), 1);
  EXPECT_EQ(dr_machine::PartitionTable(rebuilt),
            dr_machine::PartitionTable(DiskImagePath(Machine(), 0)));
  const DumpedTable table = SfdiskDump(rebuilt);
  ASSERT_EQ(table.partitions.size(), 2u);
  {
    PartitionMount boot(rebuilt, table.partitions[0], (root_ / "boot").string());
    ASSERT_TRUE(boot.mounted());
    EXPECT_TRUE(fs::exists(root_ / "boot" / "kttrace.txt"));
  }
  PartitionMount c(rebuilt, table.partitions[1], (root_ / "rebuilt").string());
  ASSERT_TRUE(c.mounted());
  // The hives differ: the registry restore and the finalization rewrote
  // them.
  std::istringstream diff(
      ShellOutput("diff -rq '" + Machine() + "/C' '" + (root_ / "rebuilt").string() + "' 2>&1"));
  for (std::string line; std::getline(diff, line);)
    EXPECT_NE(line.find("/Windows/System32/config"), std::string::npos) << line;
  // C: mounted again on the rebuilt disk at its partition's offset.
  const std::string signature = LittleEndian(std::stoul(table.labelId, nullptr, 16), 4);
  EXPECT_EQ(dr_machine::HiveValueBytes((root_ / "rebuilt/Windows/System32/config/SYSTEM").string(),
                                       "\\MountedDevices", "\\DosDevices\\C:"),
            OdText(signature + LittleEndian(table.partitions[1].start * 512, 8)));
}

}  // namespace
