// The system state and the operating system's exclusions through ktwinsvc
// and "ktspeer": the system state's children named by their records, the
// system files' backup, and the files that FilesNotToBackup (written into
// the SYSTEM hive file with hivexregedit before the agent starts), the
// filter file and the Windows 8 page file leave out of drive backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ods++/server/vam/test/support/app_machine_test.h"
#include "ods++/server/vam/test/support/hive_merge.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/stored_object_xml.h"
#include "ods++/server/vam/test/support/writer_xml.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/registry_security.h"

namespace {

// These tests build a small machine by hand instead of using a prepared one. WriteMachine lays
// down the drives, the Windows version and the writers, then each test adds its files and
// exclusions, and the agent is started last so that it finds them all in place. The peer then
// scans or backs up one path at a time. What was backed up is read from the peer's "file new"
// lines, and the trace tells which exclusions the agent took up.
constexpr int kRunMs = 240000;

// The instance number also gives the writer its name, so 3 makes "Instance3". The components are
// XML text, and without them the writer has none.
std::string Writer(const char* classId, int instance, const std::string& components = "") {
  return WriterXml(classId, "e2e2e2e2", instance, "Instance" + std::to_string(instance),
                   components);
}

// Writers of rows 1, 3, 4, 5 (flag 2), 9 and 23 (the system writer with
// one component file), and one no row carries.
const std::string kWriters =
    "<writers>\n" + Writer("59b1f0cf-90ef-465f-9609-6ca8b2938366", 1) +
    Writer("afbab4a2-367d-4d15-a586-71dbb18f8485", 2) +
    Writer("542da469-d3e1-473c-9f4f-7847f01fc64f", 3) +
    Writer("cd3f2362-8bef-46c7-9181-d62844cdc062", 4) +
    Writer("be000cbe-11fe-4426-9c58-531aa6355fc4", 5) +
    Writer("e8132975-6f93-4464-a53e-1050253ae220", 6,
           "<component name=\"s\" logicalPath=\"S\" type=\"2\"><file path=\"C:\\comp\" "
           "spec=\"c.bin\" recursive=\"0\"/></component>") +
    Writer("01234567-89ab-cdef-0123-456789abcdef", 7) + "</writers>\n";

// A REG_MULTI_SZ value as a .reg file writes it.
std::string MultiString(const std::vector<std::string>& entries) {
  std::string hex = "hex(7):";
  auto add = [&](unsigned char byte) {
    // Exactly enough for two hex digits, the comma and the terminating zero.
    char text[4];
    std::snprintf(text, sizeof text, "%02x,", byte);
    hex += text;
  };
  for (const std::string& entry : entries) {
    // Registry strings are UTF-16 with the low byte first, so each character is followed by a zero
    // byte. This holds for ASCII text only.
    for (unsigned char c : entry) add(c), add(0);
    // Two zero bytes end each string.
    add(0), add(0);
  }
  // One more empty string ends the list. For a single entry "a" the result is
  // hex(7):61,00,00,00,00,00.
  add(0), add(0);
  // Drops the last comma. There is one even for an empty list, because the list's own end was just
  // added.
  hex.pop_back();
  return hex;
}

class SysStateCommandTest : public AppMachineTest {
 protected:
  // The minor version picks the system under 6.x: 1 is Windows 7 or Server 2008 R2, 2 is Windows 8
  // or Server 2012. The page file rule depends on it.
  void WriteMachine(int minor) {
    for (const char* drive : {"C", "D", "vss"}) fs::create_directories(machine_ / drive);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // agent can read it.
    std::ofstream(machine_ / "machine.ini")
        << "[windows]\nmajor=6\nminor=" << minor << "\n[drives]\nC=C\nD=D\n";
    std::ofstream(machine_ / "vss" / "writers.xml") << kWriters;
  }
  // The path is relative to the machine's folder and starts with the drive's folder, as in
  // "C/keep/x". One byte of content will do, since the tests ask only whether a file was stored.
  void Write(const std::string& path, const std::string& data = "x") {
    const fs::path file = machine_ / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
  }
  // The FilesNotToBackup values merged into the SYSTEM hive file.
  void MergeFilesNotToBackup() {
    // The value T carries a blank entry between two paths on purpose: reading stops there, so
    // C:\keep\x never becomes an exclusion. P is a separate value and is still read.
    MergeIntoHive(Machine(), machine_ / "C/Windows/System32/config/SYSTEM", root_ / "files.reg",
                  "[\\ControlSet001\\Control\\BackupRestore\\FilesNotToBackup]\n\"T\"=" +
                      MultiString({"%windir%\\Temp\\* /s", " \t ", "C:\\keep\\x"}) +
                      "\n\"P\"=" + MultiString({"\\pagefile.sys"}) + "\n");
  }

  Run Peer(const std::vector<std::string>& args) {
    HostProcess peer(peer_, args, Machine());
    // The output is taken after the exit, so it holds everything the peer printed.
    const int code = peer.WaitForExit(kRunMs);
    return {code, peer.output()};
  }
  Run Backup(const std::string& path) { return Peer({"backup", target_, path, "--store", store_}); }
  static bool Stored(const Run& run, const std::string& path) {
    // The space after the path keeps "C:\keep\x" from matching a longer name such as
    // "C:\keep\x.txt".
    return run.output.find("ktspeer: file new " + path + " ") != std::string::npos;
  }
};

TEST_F(SysStateCommandTest, TheSystemStateListsItsRecordsNamesAndBacksUpTheSystemFiles) {
  WriteMachine(1);
  // Several folders have a file at the top and another in a subfolder, to show which of them are
  // taken with their subfolders. c.bin is the file named by the system writer's component.
  for (const char* path :
       {"C/Windows/System32/Perf1.dat", "C/Windows/System32/sub/Perf2.dat",
        "C/Windows/winsxs/a/b/c.dll", "C/Windows/Tasks/t.job", "C/Windows/Tasks/sub/u.job",
        "C/Windows/System32/Tasks/sub/v", "C/comp/c.bin"})
    Write(path);
  HostProcess host = StartAgent("INIT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");

  const Run scan = Peer({"scan", target_, "System State"});
  ASSERT_EQ(scan.code, 0) << scan.output;
  std::vector<std::string> names;
  // The dot does not match a line break, so each match stays within one line. The expression is a
  // named variable because the iterators keep a pointer to it.
  const std::regex line("ktspeer: (.+) class 181[45]");
  for (std::sregex_iterator it(scan.output.begin(), scan.output.end(), line), end; it != end; ++it)
    names.push_back((*it)[1]);
  // The order in which the scan lists the children is not part of the check, so the expected names
  // below are in sorted order.
  std::sort(names.begin(), names.end());
  // The directory-service container is made too, but a container without
  // children is not listed.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Boot Configuration Data", "COM+ Registration Database", "Disaster Recovery",
                       "Event Logs", "Registry", "System Files", "Task Scheduler"}))
      << scan.output;

  const Run backup = Backup("System State/System Files");
  ASSERT_EQ(backup.code, 0) << backup.output << TraceText("app");
  for (const char* path :
       {"C:\\Windows\\System32\\Perf1.dat", "C:\\Windows\\winsxs\\a\\b\\c.dll",
        "C:\\Windows\\Tasks\\t.job", "C:\\Windows\\System32\\Tasks\\sub\\v", "C:\\comp\\c.bin"})
    EXPECT_TRUE(Stored(backup, path)) << path << backup.output;
  // System32 and Windows\Tasks are taken without their subfolders, whereas winsxs and
  // System32\Tasks above are taken with them.
  for (const char* path :
       {"C:\\Windows\\System32\\sub\\Perf2.dat", "C:\\Windows\\Tasks\\sub\\u.job"})
    EXPECT_FALSE(Stored(backup, path)) << path << backup.output;
  EXPECT_NE(StoredObjectXml(store_, "System State/System Files").find("restoreOrder=\"22600\""),
            std::string::npos);
  StopAgent(host);
}

TEST_F(SysStateCommandTest, FilesNotToBackupAndTheFilterFileLeaveFilesOutOfTheDrives) {
  WriteMachine(1);
  // Files meant to be left out stand beside files meant to stay, so a drive that was not backed up
  // at all cannot pass for a working exclusion.
  for (const char* path :
       {"C/Windows/Temp/a/t.tmp", "C/pagefile.sys", "C/keep/x", "C/keep/y", "C/data/skip/s.txt",
        "C/data/kept.txt", "C/swapfile.sys", "D/pagefile.sys", "D/d.txt"})
    Write(path);
  MergeFilesNotToBackup();
  // Opening the stream this way replaces whatever the filter file held, so this section is its
  // whole content.
  std::ofstream(root_ / "app" / "config" / "ktfilter.ini")
      << "[v60.Operating System Files]\nfilter\nC:\\data\\skip\\* /s\n";
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_OSFLT");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");

  const Run c = Backup("C:");
  ASSERT_EQ(c.code, 0) << c.output << TraceText("app");
  // This path is listed in FilesNotToBackup but comes after the blank entry, so it is backed up
  // like its neighbour y.
  EXPECT_TRUE(Stored(c, "C:\\keep\\x")) << c.output;
  EXPECT_TRUE(Stored(c, "C:\\keep\\y")) << c.output;
  EXPECT_TRUE(Stored(c, "C:\\data\\kept.txt")) << c.output;
  EXPECT_TRUE(Stored(c, "C:\\swapfile.sys")) << "not before 6.2" << c.output;
  // One file for each kind of rule: a path with %windir% and /s that reaches the subfolder a, a
  // path without a drive, and a line of the filter file.
  for (const char* path :
       {"C:\\Windows\\Temp\\a\\t.tmp", "C:\\pagefile.sys", "C:\\data\\skip\\s.txt"})
    EXPECT_FALSE(Stored(c, path)) << path << c.output;
  const Run d = Backup("D:");
  ASSERT_EQ(d.code, 0) << d.output << TraceText("app");
  EXPECT_TRUE(Stored(d, "D:\\d.txt")) << d.output;
  // The entry \pagefile.sys names no drive, so it applies to D: as well as to C:.
  EXPECT_FALSE(Stored(d, "D:\\pagefile.sys")) << d.output;
  const std::string trace = TraceText("app");
  EXPECT_NE(trace.find("Adding FilesNotToBackup exclude %windir%\\Temp\\* /s"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Adding FilesNotToBackup exclude \\pagefile.sys"), std::string::npos);
  EXPECT_EQ(trace.find("Adding FilesNotToBackup exclude C:\\keep\\x"), std::string::npos)
      << "the blank entry ends its list";
  // At version 6.1 the swap file rule must not be added, which agrees with swapfile.sys being
  // stored above.
  EXPECT_EQ(trace.find("Metro page file"), std::string::npos);
  StopAgent(host);
}

TEST_F(SysStateCommandTest, Windows8LeavesItsPageFileOutOfEveryDrive) {
  // With minor version 2 the same swapfile.sys that the test above finds in the backup has to be
  // left out.
  WriteMachine(2);
  for (const char* path : {"C/swapfile.sys", "C/c.txt", "D/swapfile.sys", "D/d.txt"}) Write(path);
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_OSFLT");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run c = Backup("C:");
  ASSERT_EQ(c.code, 0) << c.output << TraceText("app");
  EXPECT_TRUE(Stored(c, "C:\\c.txt")) << c.output;
  EXPECT_FALSE(Stored(c, "C:\\swapfile.sys")) << c.output;
  const Run d = Backup("D:");
  ASSERT_EQ(d.code, 0) << d.output << TraceText("app");
  // The ordinary file shows that the drive was backed up, so the swap file's absence is due to the
  // rule.
  EXPECT_TRUE(Stored(d, "D:\\d.txt")) << d.output;
  EXPECT_FALSE(Stored(d, "D:\\swapfile.sys")) << d.output;
  EXPECT_NE(TraceText("app").find("Adding Windows 8 / Server 2012 Metro page file filter"),
            std::string::npos);
  StopAgent(host);
}

}  // namespace
