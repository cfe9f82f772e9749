// The restore's finalization in process, on a machine whose D: is a folder
// volume the mount manager names with a "DMIO:ID:" identity: the kernel
// restore map, the rewritten mounted devices of a restored SYSTEM hive
// (read back with hivexget), the diskpart import script and its command,
// the machine type from "wmi.ini", the driver start values, and the order
// of the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dr/drm/test/support/dr_machine.h"
#include "dr/drm/test/support/system_hive.h"
#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "model_fixture.h"
#include "platform/threads.h"
#include "platform/volume_table.h"
#include "platform/wmi.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using TQ::YString;
using TQ::DR::YServerInfoManager;
using TQ::DR::YServerInfoRecoveryContext;

// Runs the restore's finalization steps, singly and as the whole FinalizeRestore sequence, and
// checks the files, traces and errors they leave. One library and one folder machine serve the
// whole suite, so SetUp clears the files and the global hive path that an earlier test may have
// left, while manager_ and context_ are new for each test. Input goes in through the context, a
// written SYSTEM hive and "wmi.ini". Results are mostly read from the host side, past the code
// under test.
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
// The Windows path of the file that Host("C/restored/SYSTEM") names on the host; the two must
// change together.
const char kHive[] = "C:\\restored\\SYSTEM";
// The same GUID whose bytes the mounted devices test writes into the hive as the old value.
const char kOldId[] = "DMIO:ID:0C0C0C0C-0000-0000-0000-000000000001";
// A link that no source volume carries, so its hive value must come through untouched.
const char kMbrValue[] = "\\??\\Volume{0badcafe-0000-0000-0000-000000000001}";

// Uses EXPECT because ASSERT cannot return from a function with a result; when the letter is not
// found, the failure is recorded and the volume comes back as it stands.
platform::MachineVolume Volume(char letter) {
  platform::MachineVolume volume;
  EXPECT_TRUE(platform::FindVolumeByLetter(letter, &volume)) << letter;
  return volume;
}

// "{guid}" upper-cased without braces.
std::string Bare(const std::string& guid) {
  // Skips the opening brace and takes 36 characters: 32 digits and 4 hyphens. The cast to unsigned
  // char below keeps toupper defined for negative char values.
  std::string text = guid.substr(1, 36);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The bytes of a "DMIO:ID:" identity of a GUID text, in memory order.
std::string DmioBytes(const std::string& bare) {
  // Gives 8 + 16 = 24 bytes. For 0C0C0C0C-0000-0000-0000-000000000001 the prefix is followed by
  // four bytes 0c, eleven zeros and 01.
  const GUID guid = TQ::YWinUtil::GuidFromString(bare.c_str());
  std::string bytes = "DMIO:ID:";
  bytes.append(reinterpret_cast<const char*>(&guid), 16);
  return bytes;
}

// The device name is the same for every path; only the link and the identity vary between tests.
TQ::YVolumeCtx::_tagKERNEL_PATH Path(const std::string& link, const std::string& id) {
  return {"\\Device\\HarddiskVolume9", link.c_str(), id.c_str()};
}

TQ::YVolume SourceVolume(const std::string& guid,
                         const std::vector<TQ::YVolumeCtx::_tagKERNEL_PATH>& paths) {
  TQ::YVolumeCtx::_tagVOL_INFO info{};
  info.guid = ("\\\\?\\Volume" + guid + "\\").c_str();
  info.driveType = 3;
  TQ::YVolume volume(info);
  for (const auto& path : paths) volume.AddKernelPath(path);
  return volume;
}

// Takes a path relative to the machine's root, where the folders C and D stand for the drives.
std::string Host(const std::string& relative) {
  return (LibraryMachine::root() / relative).string();
}

// Writes each byte as a space and two lower-case digits, so 0x0c becomes " 0c", to match the text
// ValueBytes returns. Looping over unsigned char keeps bytes such as 0xfe from being
// sign-extended.
std::string HexOf(const std::string& bytes) {
  std::ostringstream out;
  for (unsigned char c : bytes) out << ' ' << std::hex << (c < 16 ? "0" : "") << uint32_t{c};
  return out.str();
}

// Reads the hive file itself and not the registry, so it sees only what has been written back to
// the file.
std::string ValueBytes(const std::string& key, const std::string& value) {
  return dr_machine::HiveValueBytes(Host("C/restored/SYSTEM"), key, value);
}

// The number comes back as text, hence the comparisons with "0" and "3".
std::string Start(const std::string& set, const std::string& driver) {
  return dr_machine::HiveNumber(Host("C/restored/SYSTEM"), "\\" + set + "\\Services\\" + driver,
                                "Start");
}

// Feeding the file through standard input keeps its name out of the output, leaving text that
// depends on the content alone.
std::string Md5() { return ShellOutput("md5sum < '" + Host("C/restored/SYSTEM") + "'"); }

// Being able to open the key under HKEY_LOCAL_MACHINE is the sign that the hive is still loaded.
// The handle is closed at once so that the probe itself does not hold the hive.
bool HiveMounted() {
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"restored_system", 0, platform::KEY_READ, &key) !=
      0)
    return false;
  platform::RegCloseKey(key);
  return true;
}

// Ignores the requested length, so waits in the tested code cost no real time, but still lets
// other threads run.
void QuickPause(uint32_t) { std::this_thread::yield(); }

class FinalizeRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("FinalizeRestore");
    for (const char* dir : {"C/restored", "C/App/config", "D"})
      fs::create_directories(LibraryMachine::root() / dir);
    // The folders C and D become the drives C: and D:, which is what makes D: a volume with a GUID
    // to look up.
    std::ofstream(LibraryMachine::root() / "machine.ini") << "[drives]\nC=C\nD=D\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    // SetPause hands back the function it replaces; it is kept so that the suite can put it back
    // at the end.
    previous_ = platform::SetPause(&QuickPause);
  }
  static void TearDownTestSuite() {
    platform::SetPause(previous_);
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  // Removing a file that is not there is no error, so this also works before the first test. The
  // hive path lives in the library's global object and would otherwise carry over, breaking the
  // test that needs it unset.
  void SetUp() override {
    fs::remove(Host("wmi.calls"));
    fs::remove(Host("wmi.ini"));
    fs::remove(Host("C/App/config/drp3cmd.ini"));
    fs::remove(Host("D/importscript.txt"));
    Winpe().SetRestoredSystemHive("");
    context_.m_sourceServerInfo.SetP2VStatus("OK");
    // The import script is written to the root of this drive, so it appears on the host as
    // D/importscript.txt.
    context_.SetBootDriveLetter("D:");
  }

  static TQ::YWinpeUtil& Winpe() { return SvcGetGlobal()->GetWinpeUtil(); }

  // D:'s links as the source had them, with an old identity.
  void AddSourceD(const std::string& volumeLink) {
    // The GUID is looked up at run time, so the source volume pairs with the D: this machine
    // really has.
    const std::string guid = Volume('D').guid;
    context_.m_sourceServerInfo.AddVolume(
        SourceVolume(guid, {Path(volumeLink, kOldId), Path("\\DosDevices\\D:", kOldId)}));
  }

  // Writes the file before setting the path: if the write fails, ASSERT returns and no path to a
  // missing or stale hive is set.
  void WriteHive(const system_hive::Options& options) {
    ASSERT_TRUE(system_hive::Write(Host("C/restored/SYSTEM"), options));
    Winpe().SetRestoredSystemHive(kHive);
  }

  // Replaces the whole file, so a test can switch machines by calling it again. The third argument
  // replaces the BIOS section.
  static void WriteWmi(const std::string& manufacturer, const std::string& model,
                       const std::string& bios = "[Win32_BIOS]\nVersion=s:V1\n") {
    std::ofstream(Host("wmi.ini")) << "[Win32_ComputerSystem]\nManufacturer=s:" << manufacturer
                                   << "\nModel=s:" << model << "\n"
                                   << bios;
  }

  static platform::Pause previous_;
  YServerInfoManager manager_;
  YServerInfoRecoveryContext context_;
};

platform::Pause FinalizeRestore::previous_ = nullptr;

TEST_F(FinalizeRestore, KernelMapPairsTheVolumeLinkThenEveryLinkOfItsIdentifier) {
  const std::string guid = Volume('D').guid;
  // The first case has two links but three entries: one for the volume link itself, then one for
  // each of the two links that share kOldId, 1 + 2 = 3.
  const struct {
    std::string volumeLink;
    const char* count;
  } cases[] = {
      {"\\??\\Volume" + guid, "Created kernel restore map with 3 entries"},
      // The link is compared with case: another spelling finds nothing.
      {"\\??\\volume" + Bare(guid), "Created kernel restore map with 0 entries"},
      {"\\??\\Volume{0c0c0c0c-0000-0000-0000-000000000009}",
       "Created kernel restore map with 0 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volumeLink);
    // A context of its own for each case, so that volumes from earlier cases do not add to the
    // count.
    YServerInfoRecoveryContext context;
    context.m_sourceServerInfo.AddVolume(
        SourceVolume(guid, {Path(c.volumeLink, kOldId), Path("\\DosDevices\\D:", kOldId)}));
    TraceCapture trace({DR_TRACE});
    const TQ::YError error =
        Thrown([&] { manager_.GetVolumeInfoManager().FinalizeRestore(context); });
    // SetUp left the hive path unset, so the step throws 36, but only after the map has been built
    // and its size traced.
    EXPECT_EQ(error.GetCcode(), 36u);
    EXPECT_TRUE(trace.Contains(c.count)) << ::testing::PrintToString(trace.Texts());
  }
}

TEST_F(FinalizeRestore, MountedDevicesOfLdmLinksTakeTheNewIdentityAndOthersStay) {
  AddSourceD("\\??\\Volume" + Volume('D').guid);
  // C:'s link pairs too, but its source identity is an MBR one.
  context_.m_sourceServerInfo.AddVolume(SourceVolume(
      Volume('C').guid,
      {Path("\\??\\Volume" + Volume('C').guid, "0BADCAFE-0000-0010-0000-000000000000")}));
  const std::string old = DmioBytes(Bare("{0c0c0c0c-0000-0000-0000-000000000001}"));
  // The length has to be given because the text holds zero bytes; without it the string would end
  // after four. The bytes are the first twelve of the GUID 0BADCAFE-0000-0010-... in memory order:
  // fe ca ad 0b, 00 00, 10 00, then zeros.
  const std::string mbr("\xfe\xca\xad\x0b\x00\x00\x10\x00\x00\x00\x00\x00", 12);
  const std::string cLink = "\\??\\Volume" + Volume('C').guid;
  // Two values with D:'s old identity that must change, one whose link pairs but whose identity is
  // not an LDM one, and one whose link is unknown. The last two must keep their bytes.
  WriteHive({true,
             {{"\\??\\Volume" + Volume('D').guid, old},
              {"\\DosDevices\\D:", old},
              {cLink, mbr},
              {kMbrValue, mbr}}});
  TraceCapture trace({DR_TRACE});
  manager_.GetVolumeInfoManager().FinalizeRestore(context_);
  EXPECT_TRUE(trace.Contains("Successfully re-established ldm bindings"));
  EXPECT_TRUE(trace.Contains("Entry is not LDMIO " + cLink));
  // The expected new identity carries the GUID that D: has on the running machine.
  const std::string now = HexOf(DmioBytes(Bare(Volume('D').guid)));
  EXPECT_EQ(ValueBytes("\\MountedDevices", "\\??\\Volume" + Volume('D').guid), now);
  EXPECT_EQ(ValueBytes("\\MountedDevices", "\\DosDevices\\D:"), now);
  EXPECT_EQ(ValueBytes("\\MountedDevices", cLink), HexOf(mbr));
  EXPECT_EQ(ValueBytes("\\MountedDevices", kMbrValue), HexOf(mbr));
  EXPECT_FALSE(HiveMounted());
}

TEST_F(FinalizeRestore, TheImportScriptListsEveryDiskAndEachRunAddsACommand) {
  for (uint32_t i = 0; i < 2; ++i) context_.m_sourceServerInfo.AddDisk(drm_test::Disk(i));
  // Three destination disks against two source disks: the script below lists disks 0 to 2, so it
  // follows the destination.
  for (uint32_t i = 0; i < 3; ++i) context_.m_destinationServerInfo.AddDisk(drm_test::Disk(i));
  manager_.GetLdmInfoManager().FinalizeRestore(context_);
  // The second run shows the difference between the two outputs: the script is replaced and still
  // lists each disk once, while the commands add up to two.
  manager_.GetLdmInfoManager().FinalizeRestore(context_);
  EXPECT_EQ(drm_test::ReadHostFile(Host("D/importscript.txt")),
            "select disk 0\r\nimport noerr\r\nselect disk 1\r\nimport noerr\r\n"
            "select disk 2\r\nimport noerr\r\n");

  std::vector<std::string> keys;
  for (const auto& command :
       dr_machine::PostRestoreCommands(drm_test::ReadHostFile(Host("C/App/config/drp3cmd.ini")))) {
    // Each key has the form of an upper-case GUID without braces. A new one for each run keeps the
    // second command from overwriting the first.
    EXPECT_EQ(command.first.size(), 36u) << command.first;
    EXPECT_EQ(command.first.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_EQ(command.second,
              "cmd.exe /c diskpart.exe /s D:\\importscript.txt > D:\\importlog.txt");
    keys.push_back(command.first);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);

  context_.SetBootDriveLetter("Q:");  // no such drive
  TraceCapture trace;
  const TQ::YError error = Thrown([&] { manager_.GetLdmInfoManager().FinalizeRestore(context_); });
  EXPECT_EQ(error.GetCcode(), 19u);
  EXPECT_TRUE(trace.Contains("Failed to save diskpart script Q:\\importscript.txt"));
}

TEST_F(FinalizeRestore, TheMachineTypeComesFromManufacturerAndModel) {
  // The second row needs only the model to be taken for VMware, in any case. Hyper-V ignores case
  // too but wants the exact model: "Virtual Machine 2" from the same manufacturer gives VM_NONE.
  const struct {
    const char* manufacturer;
    const char* model;
    YServerInfoManager::VM_TYPE type;
  } cases[] = {
      {"VMware, Inc.", "VMware Virtual Platform", YServerInfoManager::VM_VMWARE},
      {"Acme", "vmWARE x", YServerInfoManager::VM_VMWARE},
      {"MICROSOFT CORPORATION", "virtual machine", YServerInfoManager::VM_HYPERV},
      {"Microsoft Corporation", "Virtual Machine 2", YServerInfoManager::VM_NONE},
      {"Dell Inc.", "PowerEdge", YServerInfoManager::VM_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    WriteWmi(c.manufacturer, c.model);
    TraceCapture trace;
    EXPECT_EQ(manager_.GetVMType(), c.type);
    EXPECT_TRUE(trace.Contains(std::string("WMI response - Manufacturer:") + c.manufacturer +
                               " Model:" + c.model + " Version:V1"));
  }
  // The BIOS version is only logged.
  WriteWmi("Microsoft Corporation", "Virtual Machine", "[Win32_BIOS:0]\n");
  EXPECT_EQ(manager_.GetVMType(), YServerInfoManager::VM_HYPERV);
  std::vector<std::string> classes;
  for (const std::string& call : platform::WmiCalls())
    if (call.compare(0, 8, "AddEnum ") == 0)
      classes.push_back(call.substr(8, call.find(' ', 8) - 8));
  // Guards the size() - 2 below, which would wrap around on a shorter list. Only the last two
  // entries are checked, since the calls made for the rows above can stand before them.
  ASSERT_GE(classes.size(), 2u);
  EXPECT_EQ(classes[classes.size() - 2], "Win32_ComputerSystem");
  EXPECT_EQ(classes.back(), "Win32_BIOS");

  // Makes the connection itself fail; the caller sees 176 and a trace that includes the query.
  std::ofstream(Host("wmi.ini")) << "[fail]\nConnectServer=0x80041003\n";
  TraceCapture trace;
  const TQ::YError error = Thrown([&] { manager_.GetVMType(); });
  EXPECT_EQ(error.GetCcode(), 176u);
  EXPECT_TRUE(trace.Contains("Failed to parse WMI query response"));
  EXPECT_TRUE(trace.Contains("WMI query XML:"));
}

TEST_F(FinalizeRestore, DriverKeysStartAtBootInTheCurrentControlSetOfAVirtualMachine) {
  // VMware needs LSI_SAS and Hyper-V needs intelide and pciide. The second row also carries a P2V
  // status of ERROR, which only adds a warning: the drivers are still switched to boot start.
  const struct {
    const char* manufacturer;
    const char* model;
    const char* p2vStatus;
    std::vector<std::string> atBoot;  // drivers of ControlSet002 with Start 0
  } cases[] = {
      {"VMware, Inc.", "VMware Virtual Platform", "OK", {"LSI_SAS"}},
      {"Microsoft Corporation", "Virtual Machine", "ERROR", {"intelide", "pciide"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // A new hive for each row; otherwise the LSI_SAS value set to 0 by the first row would still
    // be there in the second.
    WriteHive({});
    WriteWmi(c.manufacturer, c.model);
    context_.m_sourceServerInfo.SetP2VStatus(c.p2vStatus);
    TraceCapture trace({DR_TRACE});
    manager_.ProcessDriverKeys(context_);
    EXPECT_EQ(
        trace.Contains("Warning: Drivers necessary for P2V may be missing - P2V status: ERROR"),
        std::string(c.p2vStatus) == "ERROR");
    EXPECT_TRUE(trace.Contains("ControlSet - Default:1 Current:2 LastKnownGood:1"));
    for (const char* driver : {"LSI_SAS", "intelide", "pciide"}) {
      const bool boot = std::count(c.atBoot.begin(), c.atBoot.end(), driver) > 0;
      EXPECT_EQ(Start("ControlSet002", driver), boot ? "0" : "3") << driver;
      // Set 1 is the default and the last known good one, but the current set is 2, so set 1 must
      // keep its 3.
      EXPECT_EQ(Start("ControlSet001", driver), "3") << driver;
    }
    EXPECT_FALSE(HiveMounted());
  }
}

TEST_F(FinalizeRestore, APhysicalMachineLeavesTheHiveAsItWas) {
  WriteHive({});
  WriteWmi("Dell Inc.", "PowerEdge");
  // Taken after the hive is written and before the step runs, so any rewrite of the file would
  // show.
  const std::string before = Md5();
  TraceCapture trace;
  manager_.ProcessDriverKeys(context_);
  EXPECT_TRUE(trace.Contains("Not attempting P2V restore, no virtual machine detected"));
  EXPECT_EQ(Md5(), before);
  EXPECT_FALSE(HiveMounted());
}

TEST_F(FinalizeRestore, AMissingDriverKeyEndsFinalizationWithTheHiveUnloaded) {
  AddSourceD("\\??\\Volume" + Volume('D').guid);
  system_hive::Options options;
  // Leaves out the key that a VMware machine needs, so the driver step fails when opening it.
  options.lsiSas = false;
  WriteHive(options);
  WriteWmi("VMware, Inc.", "VMware Virtual Platform");
  TraceCapture trace;
  const TQ::YError error = Thrown([&] { manager_.FinalizeRestore(context_); });
  EXPECT_EQ(error.GetOriginalCcode(), 2u);  // the key's open: ERROR_FILE_NOT_FOUND
  EXPECT_TRUE(trace.Contains("Failed to update driver keys "));
  // The failure comes while the hive is loaded, so this checks that it is unloaded on the way out
  // of an error too.
  EXPECT_FALSE(HiveMounted());
  EXPECT_TRUE(fs::exists(Host("D/importscript.txt")));  // the earlier steps ran
}

TEST_F(FinalizeRestore, WithoutARestoredHiveTheFirstStepEndsIt) {
  AddSourceD("\\??\\Volume" + Volume('D').guid);
  WriteWmi("VMware, Inc.", "VMware Virtual Platform");
  TraceCapture trace;
  const TQ::YError error = Thrown([&] { manager_.FinalizeRestore(context_); });
  EXPECT_EQ(error.GetCcode(), 36u);
  const std::vector<std::string> texts = trace.Texts();
  // Finds the cause and the message of the step that wraps it; the cause must be traced first.
  const auto notSet = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("Restored system hive path not set") != std::string::npos;
  });
  const auto failed = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("Failed to re-map ldm disk id's ") != std::string::npos;
  });
  ASSERT_NE(notSet, texts.end());
  ASSERT_NE(failed, texts.end());
  EXPECT_LT(notSet - texts.begin(), failed - texts.begin());
  // Neither a script nor a WMI call: the import and driver steps were never reached. The second
  // check relies on SetUp having removed wmi.calls.
  EXPECT_FALSE(fs::exists(Host("D/importscript.txt")));
  EXPECT_TRUE(platform::WmiCalls().empty());
}

}  // namespace
