// The driver walk over the device stand-in: devices.ini's devices of the
// driver classes and their packages in the machine's driver store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dr/drm/y_driver_info.h"
#include "platform/device_tree.h"
#include "platform/setup_api.h"
#include "sup/test/support/trace_capture.h"
#include "support/vam_suite.h"

namespace {

namespace fs = std::filesystem;

// The store's path as the walk reports it; store_ is the same folder on the test machine's disk.
const char kStore[] = "C:\\Windows\\System32\\DriverStore\\FileRepository";

// A device of the class with its installed driver (an INF below
// C:\Windows\INF), and the extra devices.ini lines.
std::string Device(const std::string& id, const std::string& classLine, const std::string& service,
                   const std::string& description, const std::string& inf,
                   const std::string& extra = "") {
  // The class line and the extra lines must bring their own line ends, because the next key is
  // appended directly. Device("nic0", kNet, ...) gives section [nic0] with id=PCI\VEN_nic0\0, so
  // the id must differ between the devices of one list.
  return "[" + id + "]\nid=PCI\\VEN_" + id + "\\0\n" + classLine + "service=" + service +
         "\ninstalledDriver=" + description + "|Maker|Maker|C:\\Windows\\INF\\" + inf +
         "|install|1.0.0.0\n" + extra;
}

const char kNet[] = "classGuid={4d36e972-e325-11ce-bfc1-08002be10318}\nclass=Net\n";
const char kScsi[] = "classGuid={4d36e97b-e325-11ce-bfc1-08002be10318}\nclass=SCSIAdapter\n";
const char kPorts[] = "classGuid={4d36e978-e325-11ce-bfc1-08002be10318}\nclass=Ports\n";

// Gives each test a newly built driver store and device list. The Net devices share one package,
// the Ports device has no service, and the SCSIAdapter devices differ in the detail error they
// produce. Tests that need other devices replace the list through WriteDevices and keep the store.
class DriverInfoTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    SetOsVersion(6, 1);
    store_ = LibraryMachine::root() / "C/Windows/System32/DriverStore/FileRepository";
    // Clears packages left by an earlier test, which would otherwise add files to the exact lists
    // compared below.
    fs::remove_all(store_);
    // oem1.inf's package holds its precompiled forms in three spellings
    // and a sub-folder; empty.inf's package only a .PNF (found by its
    // folder's name).
    Package("nic.inf_amd64_1", {"oem1.inf", "nic.sys", "nic.PNF", "x.pnf", "y.Pnf", "sub/"});
    Package("scsi.inf_amd64_2", {"scsi.inf", "scsi.sys"});
    Package("late.inf_amd64_3", {"late.inf"});
    // No device of the default list uses this package; FailuresEndOnlyTheirOwnSet installs one
    // from it.
    Package("empty.inf_amd64_4", {"empty.PNF"});
    Package("port.inf_amd64_5", {"port.inf"});
    WriteDevices(Device("nic0", kNet, "e1000", "Nic driver", "oem1.inf") +
                 Device("nic1", kNet, "e1000", "Nic driver", "oem1.inf") +
                 // Installed from an INF whose store copy is named after it.
                 Device("port0", kPorts, "", "Port driver", "port.inf") +
                 Device("scsi0", kScsi, "scsi", "Scsi 122", "scsi.inf", "detailError=122\n") +
                 Device("scsi1", kScsi, "scsi", "Scsi 234", "scsi.inf", "detailError=234\n") +
                 Device("scsi2", kScsi, "scsi", "Scsi 5", "scsi.inf", "detailError=5\n") +
                 Device("scsi3", kScsi, "late", "Late", "late.inf"));
  }
  // Removing the list and rescanning keeps these devices out of later tests. The count then checks
  // that every walk released its device information set, including the walks that ended in an
  // error.
  void TearDown() override {
    fs::remove(LibraryMachine::root() / "devices.ini");
    platform::RescanDevices();
    EXPECT_EQ(platform::LiveDeviceInfoSets(), 0u);
    VamSuite::TearDown();
  }

  // An entry ending in a slash becomes an empty folder; any other becomes a file whose content is
  // its own name.
  void Package(const std::string& name, std::initializer_list<std::string> entries) {
    for (const std::string& entry : entries) {
      const fs::path path = store_ / name / entry;
      if (entry.back() == '/')
        fs::create_directories(path);
      else
        fs::create_directories(path.parent_path()), std::ofstream(path) << entry;
    }
  }
  // Replaces the whole list instead of adding to it. The temporary stream closes at the end of its
  // statement, so the rescan reads a complete file.
  void WriteDevices(const std::string& text) {
    std::ofstream(LibraryMachine::root() / "devices.ini", std::ios::trunc) << text;
    platform::RescanDevices();
  }

  // Collects the paths in the order reported and keeps duplicates, so a test can see how often the
  // callback ran.
  static std::vector<std::string> Walk(const std::u16string& name) {
    std::vector<std::string> files;
    YDriverInfo::ApplyToClass(name, [&](const TQ::YString& path) { files.push_back(path); });
    return files;
  }
  static std::string InStore(const std::string& path) { return std::string(kStore) + "\\" + path; }

  fs::path store_;
};

TEST_F(DriverInfoTest, EachDeviceWithAServiceReportsItsPackageButThePrecompiledFiles) {
  TraceCapture trace({DR_TRACE, DR_EXC});
  std::vector<std::string> files = Walk(u"NET");
  // Sorted so that the comparison does not depend on the order in which devices and folder entries
  // are listed.
  std::sort(files.begin(), files.end());
  // Two devices of one package: each of its files twice.
  const std::vector<std::string> expected = {
      InStore("nic.inf_amd64_1\\nic.sys"),  InStore("nic.inf_amd64_1\\nic.sys"),
      InStore("nic.inf_amd64_1\\oem1.inf"), InStore("nic.inf_amd64_1\\oem1.inf"),
      InStore("nic.inf_amd64_1\\sub"),      InStore("nic.inf_amd64_1\\sub")};
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(trace.Contains("YDriverInfo:Found driver Nic driver"));

  // An empty service: traced, nothing reported.
  EXPECT_TRUE(Walk(u"PORTS").empty());
  EXPECT_TRUE(
      trace.Contains("YDriverInfo:Failed to determine service name for driver Port driver"));
}

// Two accepted devices with two files each make the four expected paths. The order of the devices
// matters: scsi3 would report late.inf if the walk went on past scsi2.
TEST_F(DriverInfoTest, DetailErrorsOfACutListAreAcceptedAnotherEndsTheSet) {
  TraceCapture trace({DR_TRACE, DR_EXC});
  const std::vector<std::string> files = Walk(u"SCSIADAPTER");
  // scsi0 (122) and scsi1 (234) report; scsi2's error ends the set before
  // scsi3.
  const std::vector<std::string> expected = {
      InStore("scsi.inf_amd64_2\\scsi.inf"), InStore("scsi.inf_amd64_2\\scsi.inf"),
      InStore("scsi.inf_amd64_2\\scsi.sys"), InStore("scsi.inf_amd64_2\\scsi.sys")};
  std::vector<std::string> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_FALSE(trace.Contains("Found driver Late"));
  // The error that ends the set is traced and does not reach the caller, as Walk returned
  // normally.
  EXPECT_TRUE(trace.Contains("YDriverInfo::ApplyToDevInfoHdl"));
}

TEST_F(DriverInfoTest, FailuresEndOnlyTheirOwnSet) {
  struct Case {
    const char* what;
    std::string devices;
    const char* line;
  };
  // The first package is found but has nothing left to report once its .PNF is skipped; the second
  // INF has no package in the store at all.
  const Case cases[] = {
      {"a package of precompiled files only", Device("nic0", kNet, "e1000", "Empty", "empty.inf"),
       "Platform does not support driver store"},
      {"an INF the store does not hold", Device("nic0", kNet, "e1000", "Lost", "lost.inf"),
       "Failed enumerating driver info: "},
  };
  for (const Case& c : cases) {
    // The failing device is in Net and the good one in SCSIAdapter, so late.inf shows up only if
    // the failure stays within its own class.
    WriteDevices(c.devices + Device("scsi3", kScsi, "late", "Late", "late.inf"));
    TraceCapture trace({DR_TRACE, DR_EXC});
    std::vector<std::string> files;
    YDriverInfo::ApplyToDriverClasses([&](const TQ::YString& path) { files.push_back(path); });
    EXPECT_TRUE(trace.Contains(c.line)) << c.what;
    // The next class still runs.
    EXPECT_EQ(files, std::vector<std::string>{InStore("late.inf_amd64_3\\late.inf")}) << c.what;
  }
}

TEST_F(DriverInfoTest, UnknownClassesEmptySetsAndEmptyCallbacks) {
  {
    TraceCapture trace({DR_TRACE, DR_EXC});
    EXPECT_TRUE(Walk(u"NoSuchClass").empty());
    // Comparing the whole list shows that the unknown name leaves this one line and no other.
    EXPECT_EQ(trace.Texts(), std::vector<std::string>{
                                 "YDriverInfo:No matching driver class from string NoSuchClass"});
  }
  {
    // A standard class without devices: an empty set, nothing traced.
    TraceCapture trace({DR_TRACE, DR_EXC});
    EXPECT_TRUE(Walk(u"USB").empty());
    EXPECT_TRUE(trace.Texts().empty());
  }
  TraceCapture trace({DR_TRACE, DR_EXC});
  // Calling an empty std::function throws std::bad_function_call. The Net devices do have files to
  // report, and the walk turns the failure into a trace line instead of letting it out.
  YDriverInfo::ApplyToClass(u"NET", YDriverInfo::FileCallback());
  EXPECT_TRUE(trace.Contains("YDriverInfo:Failed enumerating driver info: "));
}

TEST_F(DriverInfoTest, BeforeWindows6NoFileIsReported) {
  // Overrides the 6.1 from SetUp. Store and devices stay as they were, so the version alone
  // accounts for the empty result.
  SetOsVersion(5, 2);
  TraceCapture trace({DR_TRACE, DR_EXC});
  std::vector<std::string> files;
  YDriverInfo::ApplyToDriverClasses([&](const TQ::YString& path) { files.push_back(path); });
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(trace.Contains("Failed enumerating driver info: "));
}

// Needs no fixture, because the check takes nothing but the path.
TEST(DriverInfoPnf, OnlyThePrecompiledExtensionInAnyCase) {
  for (const char* path : {"C:\\p\\a.PNF", "C:\\p\\a.pnf", "C:\\p\\a.Pnf", "a.pNF"})
    EXPECT_FALSE(YDriverInfo::IsNotPnfFile(path)) << path;
  // The near misses: a name PNF without a dot, the extension on a folder instead of the last
  // component, a longer extension that begins with PNF, and an empty path. All of them count as
  // files to report.
  for (const char* path : {"C:\\p\\a.inf", "C:\\p\\PNF", "C:\\p.PNF\\sub", "C:\\p\\a.PNFX", ""})
    EXPECT_TRUE(YDriverInfo::IsNotPnfFile(path)) << path;
}

}  // namespace
