// A bare-metal restore by ktdrtest on recovery machines, from the document
// ktdrtest saved on a source machine of two disks: disk 0 GPT (ESP, MSR,
// C: holding C:\Windows, a recovery partition), disk 1 MBR (active E:, F:,
// a type 0x27 volume), E: also mounted at C:\Mnt\E. The recovery machine
// has X: and blank disk images; the rebuilt tables are read back with
// sfdisk and sgdisk, the disk service's work from its "vds.calls". One
// restore waits to be finalized on a Hyper-V machine while the test puts a
// SYSTEM hive on the rebuilt C:.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dr/drm/test/support/dr_machine.h"
#include "dr/drm/test/support/system_hive.h"
#include "model_fixture.h"
#include "platform/mount_database.h"
#include "platform/run_program.h"
#include "platform/volume_table.h"
#include "sup++/win/win_guid_util.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
using drm_test::ReadHostFile;

// Runs ktdrtest as a separate program against simulated machines, each a host folder with disk
// images and a machine.ini, and checks what it leaves behind. The suite setup builds the source
// machine and saves its document once; the tests then read that document and restore onto a
// RecoveryMachine with a folder of its own. Results are judged from the exit code and output, the
// trace files, the recorded disk service calls and the images themselves. The helpers between the
// tests pick out calls, edit or generate documents, and copy files out of the rebuilt file
// systems.
constexpr uint64_t kMiB = 1ull << 20;
// The same flags start and stop the library, so SetUpTestSuite and TearDownTestSuite must both use
// this constant.
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

std::string Root() { return LibraryMachine::root().string(); }
std::string Document() { return Root() + "/serverinfo.xml"; }

// The source machine, its volumes' records and its saved document.
void MakeSource() {
  const std::string root = Root();
  // The GPT partitions start at 1, 41, 57 and 121 MiB and end at 137 MiB, so this disk needs a
  // destination larger than 96 MiB. Attribute bits 0 and 63 on partition 4 give the value
  // 0x8000000000000001 that the first test expects to see put back.
  MakeEmptyImage(DiskImagePath(root, 0), 160 * kMiB);
  ToolOutput(
      "sgdisk -n 1:2048:+40M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+64M -t 3:0700 "
      "-n 4:0:+16M -t 4:2700 -c 4:Recovery -A 4:set:0 -A 4:set:63 '" +
      DiskImagePath(root, 0) + "'");
  MakeEmptyImage(DiskImagePath(root, 1), 64 * kMiB);
  // In 512-byte sectors the starts are 1, 21 and 41 MiB. The types are hexadecimal here, while the
  // recorded calls print them in decimal, so 27 comes back as 39. The label id and the start of
  // the first partition also make up the E: identity in the finalization test.
  SfdiskImage(DiskImagePath(root, 1),
              "label: dos\nlabel-id: 0x0badcafe\nunit: sectors\n\n"
              "disk.img1 : start=2048, size=40960, type=7, bootable\n"
              "disk.img2 : start=43008, size=40960, type=7\n"
              "disk.img3 : start=83968, size=20480, type=27\n");
  // C/Mnt/E is the folder on which the suite setup mounts E:, so it has to exist before that.
  for (const char* dir : {"C/Windows", "C/Mnt/E", "E", "F", "ESP", "Recovery", "OemRecovery"})
    fs::create_directories(fs::path(root) / dir);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // SetUpTestSuite reloads the machine. Partitions are written as disk:number, and 0:2, the MSR,
  // gets no volume.
  std::ofstream(fs::path(root) / "machine.ini")
      << "[drives]\nC=C\nE=E\nF=F\n"
         "[disk0]\nimage=disk0.img\nbus=sata\n[disk1]\nimage=disk1.img\nbus=sata\n"
         "[volume:ESP]\npartitions=0:1\nfs=FAT32\nlabel=SYSTEM\n"
         "[volume:C]\npartitions=0:3\nlabel=Windows\n"
         "[volume:Recovery]\npartitions=0:4\nlabel=WinRE\n"
         "[volume:E]\npartitions=1:1\nlabel=Active\n"
         "[volume:F]\npartitions=1:2\nlabel=Data\n"
         "[volume:OemRecovery]\npartitions=1:3\nlabel=Oem\n";
}

// A recovery machine with X: and blank disks of the given sizes, and an
// application tree of its own for ktdrtest (its ktconfig.ini tracing DR).
class RecoveryMachine {
 public:
  // The sizes become disk0.img, disk1.img and so on in order, which decides where each source disk
  // can go. The vds text lands below [vds] as it is, so it must be complete lines; the tests use
  // it to make a chosen call fail.
  RecoveryMachine(const std::string& name, std::vector<uint64_t> sizes, const std::string& vds = "")
      : root_(Root() + "/" + name) {
    fs::create_directories(fs::path(root_) / "X");
    fs::create_directories(fs::path(root_) / "C");
    std::string ini = "[drives]\nX=X\n";
    for (uint32_t i = 0; i < sizes.size(); ++i) {
      MakeEmptyImage(DiskImagePath(root_, i), sizes[i]);
      ini += "[disk" + std::to_string(i) + "]\nimage=disk" + std::to_string(i) + ".img\nbus=sata\n";
    }
    std::ofstream(fs::path(root_) / "machine.ini") << ini << "[vds]\n" << vds;
    const fs::path bin = fs::path(root_) / "app" / "win" / "x86_64";
    fs::create_directories(bin);
    fs::create_directories(fs::path(root_) / "app" / "log");
    fs::create_directories(fs::path(root_) / "app" / "config");
    // A copy: the program's own path, not its link's target, names the
    // tree whose configuration it reads and writes.
    fs::copy_file(KT_STAGE_DIR "/win/x86_64/ktdrtest", bin / "ktdrtest");
    // The libraries can be links, unlike the program, which is copied for the reason given above.
    for (const char* file : {"ktwinsup.so", "ktwindrm.so"})
      fs::create_symlink(std::string(KT_STAGE_DIR "/win/x86_64/") + file, bin / file);
    std::string config = ReadHostFile(KT_STAGE_DIR "/config/ktconfig.ini");
    // The pattern stops before the line ending, so the rest of the configuration keeps its form.
    // The DR output has to be on because several tests search the trace for its messages.
    config = std::regex_replace(config, std::regex("debugOutput=[^\r\n]*"),
                                "debugOutput=INIT,CRITICAL,DR,DR_EXC,WINPE");
    std::ofstream(ConfigPath()) << config;
  }

  const std::string& root() const { return root_; }
  std::string ConfigPath() const { return root_ + "/app/config/ktconfig.ini"; }

  // The arguments are one string, so callers put single quotes around paths and volume names
  // themselves; the names contain backslashes and a question mark.
  int Ktdrtest(const std::string& arguments, std::string* output) const {
    return dr_machine::RunKtdrtestAt(root_ + "/app/win/x86_64/ktdrtest", root_, arguments, output);
  }

  // One entry per recorded call, in file order, so that positions in the vector can be compared to
  // tell which call came first. The file is read anew each time, so a result kept from before a
  // run does not show that run.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadHostFile(root_ + "/vds.calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Every trace file of the run, the one moved to the boot drive included.
  std::string Trace() const {
    std::string text;
    // The directory order is unspecified, so a test may look for a message in the joined text but
    // must not rely on the order of messages from different files.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().filename() == "kttrace.txt") text += ReadHostFile(entry.path().string());
    return text;
  }

 private:
  // Host path of the machine without a trailing slash; the other paths are built by appending to
  // it.
  std::string root_;
};

// The source machine and its document are shared by the whole suite and must stay unchanged. Each
// test therefore picks a RecoveryMachine name not used by another, and writes its own files below
// that machine's folder.
class BareMetalRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the root must exist before MakeSource fills it, the machine is reloaded
    // after its files are written, and E: gets its folder mount before the save so that the
    // document records it.
    LibraryMachine::Create("BareMetalRestore");
    MakeSource();
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    dr_machine::MountAndSetSystemPartition("E", "Mnt\\E\\");
    std::string output;
    ASSERT_EQ(dr_machine::RunKtdrtest(Root(), "save '" + Document() + "'", &output), 0) << output;
  }
  static void TearDownTestSuite() {
    // The library is stopped before the folder it works on is removed.
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
};

// The rebuilt volumes are mounted through loop devices and FUSE.
#define SKIP_WITHOUT_MOUNTS()                                            \
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 || \
      access("/dev/fuse", R_OK | W_OK) != 0)                             \
  GTEST_SKIP() << "needs root, loop devices and FUSE to mount the rebuilt volumes"

// The key is a [volume:...] name from machine.ini. This form, \\?\Volume{...}\, is the one the
// document and the command line use; GuidOf gives just the braces and what is between them, 38
// characters.
std::string GuidPathOf(const char* key) { return platform::VolumeName(dr_machine::Volume(key)); }
std::string GuidOf(const char* key) { return dr_machine::Volume(key).guid; }

// Positions of the calls that begin with the text.
std::vector<size_t> Find(const std::vector<std::string>& calls, const std::string& start) {
  // The positions ascend, so the first entry is the earliest call. Callers end the text with a
  // space where a longer name or number could otherwise match, as disk1 would match disk10.
  std::vector<size_t> at;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].compare(0, start.size(), start) == 0) at.push_back(i);
  return at;
}

// Only the kinds listed here count as changes to a disk. A new kind of writing call must be added,
// or the tests that expect no change will not notice it. The trailing spaces make the whole call
// name match.
bool Changes(const std::string& call) {
  for (const char* kind :
       {"Disk.Clean ", "Pack.AddDisk ", "Disk.ConvertStyle ", "Disk.CreatePartitionEx ",
        "Disk.ChangeAttributes ", "Disk.ChangePartitionType ", "Volume.Format "})
    if (call.compare(0, std::strlen(kind), kind) == 0) return true;
  return false;
}

// The file names in the root of the FAT file system at offset of an image.
std::string FatListing(const std::string& image, uint64_t offset, uint64_t size) {
  // The copy works in whole MiB, so offset and size must be multiples of that: the ESP at 1 MiB
  // with 40 MiB becomes skip=1 count=40. A remainder would be dropped by the division.
  const std::string copy = image + ".fat";
  ToolOutput("dd if='" + image + "' of='" + copy + "' bs=1M skip=" + std::to_string(offset / kMiB) +
             " count=" + std::to_string(size / kMiB));
  std::string out;
  // With -n the check writes nothing, and -l makes it print the file names. If the pipe cannot be
  // opened the result is empty, which fails the callers' searches.
  FILE* pipe = popen(("fsck.fat -n -l '" + copy + "' 2>&1").c_str(), "r");
  char buffer[4096];
  size_t got = 0;
  while (pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (pipe) pclose(pipe);
  return out;
}

// The 160 MiB source disk fits only the 256 MiB destination, so the 64 MiB one goes to the 96 MiB
// destination. The numbers are crossed: source 0 becomes disk1 and source 1 becomes disk0, which
// every check below has to follow.
TEST_F(BareMetalRestore, RebuildsTheSourceLayoutOnTheDisksThatFitAndFormatsTheSelectedVolumes) {
  SKIP_WITHOUT_MOUNTS();
  RecoveryMachine machine("whole", {96 * kMiB, 256 * kMiB});
  std::string output;
  ASSERT_EQ(machine.Ktdrtest("restore '" + Document() + "' --deselect '" + GuidPathOf("F") + "'",
                             &output),
            0)
      << output;
  EXPECT_NE(output.find("source 0 -> destination 1\nsource 1 -> destination 0\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Y:\\\n"), std::string::npos) << output;

  // The tables, signatures and disk ids of the sources.
  EXPECT_EQ(dr_machine::PartitionTable(DiskImagePath(machine.root(), 1)),
            dr_machine::PartitionTable(DiskImagePath(Root(), 0)));
  EXPECT_EQ(dr_machine::PartitionTable(DiskImagePath(machine.root(), 0)),
            dr_machine::PartitionTable(DiskImagePath(Root(), 1)));
  // The GPT disk GUID is looked up in what sgdisk prints for the destination, taking the label id
  // that sfdisk reports for the source.
  EXPECT_NE(ToolOutput("sgdisk -p '" + DiskImagePath(machine.root(), 1) + "'")
                .find(SfdiskDump(DiskImagePath(Root(), 0)).labelId),
            std::string::npos);

  // Each destination cleaned once and given the source partitions in
  // number order; the recovery and system partitions formatted as basic
  // data (or 0x07) and typed back afterwards; F: not formatted.
  const std::vector<std::string> calls = machine.Calls();
  for (const char* disk : {"disk0", "disk1"})
    EXPECT_EQ(Find(calls, std::string("Disk.Clean ") + disk + " ").size(), 1u) << disk;
  // Byte offsets of the source partitions: 1, 41, 57 and 121 MiB on the GPT disk, then 1, 21 and
  // 41 MiB on the MBR disk. They are indexed by source disk, not by destination.
  const std::vector<std::string> sourceOffsets[] = {
      {"1048576", "42991616", "59768832", "126877696"}, {"1048576", "22020096", "42991616"}};
  for (uint32_t source = 0; source < 2; ++source) {
    const std::string disk = source == 0 ? "disk1" : "disk0";
    const std::vector<size_t> made = Find(calls, "Disk.CreatePartitionEx " + disk + " ");
    ASSERT_EQ(made.size(), sourceOffsets[source].size()) << disk;
    for (size_t i = 0; i < made.size(); ++i)
      EXPECT_NE(calls[made[i]].find("offset=" + sourceOffsets[source][i] + " "), std::string::npos)
          << calls[made[i]];
  }
  // Each row holds the call that makes the partition formattable, the label by which its format
  // call is found, and the call that puts the original value back. For the recovery partition the
  // attributes are followed, and type=39 is 0x27 in decimal.
  const struct {
    std::string to, label, back;
  } retyped[] = {
      {"Disk.ChangePartitionType disk1 offset=1048576 type={EBD0A0A2", "label=SYSTEM ",
       "Disk.ChangePartitionType disk1 offset=1048576 type={C12A7328-F81F-11D2-BA4B-00A0C93EC93B}"},
      {"Disk.ChangeAttributes disk1 offset=126877696 attributes=0x0 ", "label=WinRE ",
       "Disk.ChangeAttributes disk1 offset=126877696 attributes=0x8000000000000001 "},
      {"Disk.ChangePartitionType disk0 offset=42991616 type=7 ", "label=Oem ",
       "Disk.ChangePartitionType disk0 offset=42991616 type=39 "},
  };
  for (const auto& r : retyped) {
    const std::vector<size_t> to = Find(calls, r.to), back = Find(calls, r.back);
    // The count of calls stands for "not found". As back[0] is smaller than that, a missing format
    // call fails the second comparison below instead of passing unnoticed.
    size_t format = calls.size();
    for (size_t i : Find(calls, "Volume.Format "))
      if (calls[i].find(r.label) != std::string::npos) format = i;
    ASSERT_EQ(to.size(), 1u) << r.to;
    ASSERT_EQ(back.size(), 1u) << r.back;
    EXPECT_LT(to[0], format) << r.label;
    EXPECT_LT(format, back[0]) << r.label;
  }
  // Data is the label of F:, which was deselected. Deselecting leaves out the format but not the
  // partition, as the table check after this loop shows.
  for (size_t i : Find(calls, "Volume.Format "))
    EXPECT_EQ(calls[i].find("label=Data "), std::string::npos) << calls[i];
  EXPECT_EQ(dr_machine::PartitionTable(DiskImagePath(machine.root(), 0)).size(),
            4u);  // F's partition is there

  // Several volumes lie on one disk, so the restore meets the same disk again after rebuilding it.
  // The first message goes with the single Disk.Clean per disk checked above.
  const std::string trace = machine.Trace();
  EXPECT_NE(trace.find("already restored, skipping"), std::string::npos);
  EXPECT_NE(trace.find("Not restoring volume due to it not being selected Data " + GuidPathOf("F")),
            std::string::npos);

  // The agent's restore later finds the system root, the trace went on on
  // the boot drive (the ESP at Y:), and E: is mounted again in C:.
  EXPECT_NE(ReadHostFile(machine.ConfigPath()).find("systemRoot=C:\\Windows"), std::string::npos);
  // The offset and size are those of the ESP on the rebuilt GPT disk, 1 MiB and 40 MiB.
  EXPECT_NE(FatListing(DiskImagePath(machine.root(), 1), kMiB, 40 * kMiB).find("/kttrace.txt"),
            std::string::npos);
  bool mounted = false;
  // Only what the comparison needs is filled in. The first 38 characters of a line are taken as
  // the volume's GUID, while the host and the folder are set just when the line mentions C: and
  // Mnt\E\. The line for C: itself may also get C: as host, but the test on the volume rules it
  // out.
  for (const platform::MountEntry& entry : [&] {
         std::vector<platform::MountEntry> entries;
         std::istringstream in(ReadHostFile(machine.root() + "/mounts"));
         for (std::string line; std::getline(in, line);) {
           platform::MountEntry e;
           e.volume = line.substr(0, 38);
           e.letter = 0;
           if (line.find(GuidOf("C")) != std::string::npos) e.host = GuidOf("C");
           if (line.find("Mnt\\E\\") != std::string::npos) e.folder = "Mnt\\E\\";
           entries.push_back(e);
         }
         return entries;
       }())
    mounted = mounted || (entry.volume == GuidOf("E") && entry.host == GuidOf("C") &&
                          entry.folder == "Mnt\\E\\");
  EXPECT_TRUE(mounted) << ReadHostFile(machine.root() + "/mounts");

  // The rebuilt machine described again: every restored volume with its
  // source GUID, file system and label.
  std::string saved;
  // This runs on the recovery machine, so the new document describes the rebuilt disks. F: is
  // missing from the table below because it was not formatted.
  ASSERT_EQ(machine.Ktdrtest("save '" + machine.root() + "/X/after.xml'", &saved), 0) << saved;
  TiXmlDocument after;
  ASSERT_TRUE(after.LoadFile((machine.root() + "/X/after.xml").c_str()));
  const struct {
    const char* key;
    const char* fs;
    const char* label;
  } restored[] = {{"ESP", "FAT32", "SYSTEM"},
                  {"C", "NTFS", "Windows"},
                  {"Recovery", "NTFS", "WinRE"},
                  {"E", "NTFS", "Active"},
                  {"OemRecovery", "NTFS", "Oem"}};
  for (const auto& r : restored) {
    // Volumes are matched by GUID, not by position, so the order in the new document does not
    // matter. A volume that is absent leaves the pointer null and stops the test.
    const TiXmlElement* found = nullptr;
    for (const TiXmlElement* v = after.RootElement()->FirstChildElement("volume"); v;
         v = v->NextSiblingElement("volume"))
      if (GuidPathOf(r.key) == v->Attribute("guid")) found = v;
    ASSERT_NE(found, nullptr) << r.key;
    EXPECT_STREQ(found->Attribute("fsType"), r.fs) << r.key;
    EXPECT_STREQ(found->Attribute("label"), r.label) << r.key;
    if (std::string(r.key) == "ESP") {
      const TiXmlElement* mount = found->FirstChildElement("mountPoint");
      ASSERT_NE(mount, nullptr);
      EXPECT_STREQ(mount->Attribute("path"), "Y:\\");
    }
  }
}

// The saved document changed by a pattern, as a file of the machine.
std::string EditedDocument(const RecoveryMachine& machine, const std::string& pattern,
                           const std::string& replacement) {
  // The name is fixed, so a second edit on the same machine replaces the first. A pattern that
  // matches nothing yields an unchanged copy, and one that matches several places changes them
  // all.
  const std::string path = machine.root() + "/X/edited.xml";
  std::ofstream(path, std::ios::binary)
      << std::regex_replace(ReadHostFile(Document()), std::regex(pattern), replacement);
  return path;
}

// Keeps the order of the calls. Comparing with an empty vector, rather than testing for emptiness,
// makes a failure print the unexpected calls.
std::vector<std::string> ChangingCalls(const RecoveryMachine& machine) {
  std::vector<std::string> changes;
  for (const std::string& call : machine.Calls())
    if (Changes(call)) changes.push_back(call);
  return changes;
}

TEST_F(BareMetalRestore, ADocumentWithoutVolumesChangesNoDisk) {
  RecoveryMachine machine("empty", {96 * kMiB, 256 * kMiB});
  // The [\s\S]*? part crosses line ends, which a dot would not, and stops at the nearest closing
  // tag, so each volume element goes separately and the disk elements between or around them stay.
  const std::string edited = EditedDocument(machine, "<volume [\\s\\S]*?</volume>\\s*", "");
  std::string output;
  EXPECT_EQ(machine.Ktdrtest("restore '" + edited + "'", &output), 36) << output;
  EXPECT_NE((output + machine.Trace()).find("No volumes loaded, nothing to restore"),
            std::string::npos)
      << output;
  EXPECT_EQ(ChangingCalls(machine), std::vector<std::string>());
}

TEST_F(BareMetalRestore, BadArgumentsAndUnknownVolumesChangeNoDisk) {
  RecoveryMachine machine("arguments", {96 * kMiB, 256 * kMiB});
  // All cases run on one machine, so the single check after the loop covers the four of them. A
  // missing value and the option --select end with 2, a well-formed but unknown volume with 64,
  // and a missing document with 18.
  const struct {
    std::string arguments;
    int code;
  } cases[] = {
      {"restore '" + Document() + "' --deselect", 2},
      {"restore '" + Document() + "' --select '" + GuidPathOf("F") + "'", 2},
      {"restore '" + Document() +
           "' --deselect '\\\\?\\Volume{00000000-0000-0000-0000-000000000009}\\'",
       64},
      {"restore '" + machine.root() + "/X/missing.xml'", 18},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(machine.Ktdrtest(c.arguments, &output), c.code) << c.arguments << "\n" << output;
  }
  EXPECT_EQ(ChangingCalls(machine), std::vector<std::string>());
}

TEST_F(BareMetalRestore, WithoutRoomForTheSystemDiskTheRestoreEndsWith64) {
  // 96 MiB is enough for the 64 MiB source disk but not for the 160 MiB one with the system, so
  // the mapping is printed for source 1 alone.
  RecoveryMachine machine("small", {96 * kMiB});
  std::string output;
  EXPECT_EQ(machine.Ktdrtest("restore '" + Document() + "'", &output), 64) << output;
  EXPECT_NE(output.find("source 1 -> destination 0"), std::string::npos) << output;
  EXPECT_EQ(output.find("source 0 ->"), std::string::npos) << output;
  for (const std::string& call : ChangingCalls(machine))
    EXPECT_NE(call.find(" disk0 "), std::string::npos) << call;  // disk 1's destination only
}

TEST_F(BareMetalRestore, AFailingDataVolumeIsSkippedAndAFailingSystemVolumeEndsTheRestore) {
  SKIP_WITHOUT_MOUNTS();
  // E:'s format is the second one, C:'s the first.
  RecoveryMachine data("data", {96 * kMiB, 256 * kMiB}, "fail.Volume.Format.call2=0x80042405\n");
  std::string output;
  EXPECT_EQ(data.Ktdrtest("restore '" + Document() + "'", &output), 0) << output;
  EXPECT_NE(output.find("Y:\\\n"), std::string::npos) << output;
  EXPECT_NE(data.Trace().find("Failed to restore volume Active " + GuidPathOf("E")),
            std::string::npos);
  // E: has no file system to mount after its failed format, so its folder in C: must not appear
  // among the mounts.
  EXPECT_EQ(ReadHostFile(data.root() + "/mounts").find("Mnt\\E\\"), std::string::npos);
  bool systemFormatted = false;  // the restore went on after E:
  for (size_t i : Find(data.Calls(), "Volume.Format "))
    systemFormatted = systemFormatted || data.Calls()[i].find("label=SYSTEM ") != std::string::npos;
  EXPECT_TRUE(systemFormatted);

  // Now the first format fails, which is that of C:. The restore must end at once: nonzero exit
  // code, no boot drive printed and no second format call.
  RecoveryMachine system("system", {96 * kMiB, 256 * kMiB},
                         "fail.Volume.Format.call1=0x80042405\n");
  output.clear();
  EXPECT_NE(system.Ktdrtest("restore '" + Document() + "'", &output), 0) << output;
  EXPECT_EQ(output.find("Y:\\"), std::string::npos) << output;
  EXPECT_NE(system.Trace().find("Failed to restore volume Windows " + GuidPathOf("C")),
            std::string::npos);
  EXPECT_EQ(Find(system.Calls(), "Volume.Format ").size(), 1u);
}

TEST_F(BareMetalRestore, WithoutABootVolumeTheSystemPartitionGivesTheBootDrive) {
  SKIP_WITHOUT_MOUNTS();
  RecoveryMachine machine("noboot", {96 * kMiB, 256 * kMiB});
  // The rest of the document is unchanged, so the volumes are all restored but none is marked as
  // the boot volume. The drive is then printed as "Y:" without the backslash that the other tests
  // expect.
  const std::string edited = EditedDocument(machine, "bootVolume=\"1\"", "bootVolume=\"0\"");
  std::string output;
  EXPECT_EQ(machine.Ktdrtest("restore '" + edited + "'", &output), 0) << output;
  EXPECT_NE(output.find("Y:\n"), std::string::npos) << output;
  const std::string trace = machine.Trace();
  EXPECT_NE(trace.find("No boot drive letter set, looking for efi partition. "), std::string::npos);
  EXPECT_NE(trace.find("Adding path map " + GuidPathOf("ESP") + " Y:\\"), std::string::npos);
}

// Disks A (0) and B (1) of one dynamic pack with a mirrored volume (its
// plex on A of two extents) and a simple boot volume on A, and disk 2 of
// the pack, too large for the recovery machine, with a data volume.
std::string DynamicDocument() {
  // The partition of 66060288 bytes is 63 MiB from offset 1 MiB, which fills a 64 MiB disk. Type
  // 66 is 0x42, the MBR type of a dynamic disk. The size is given in MiB and the signature as
  // decimal text.
  auto disk = [](uint32_t index, const char* signature, uint64_t size) {
    const std::string n = std::to_string(index);
    return "<disk index=\"" + n +
           "\" style=\"0\" cylinderCount=\"8\" tracksPerCylinder=\"255\" bytesPerSector=\"512\" "
           "size=\"" +
           std::to_string(size * kMiB) +
           "\" busType=\"11\" vendor=\"\" product=\"\" revision=\"\" serial=\"\" "
           "isFixed=\"1\" isSuperFloppy=\"0\" mbrSignature=\"" +
           signature +
           "\"><partition index=\"1\" style=\"0\" length=\"66060288\" offset=\"1048576\" "
           "hiddenSectors=\"2048\" bootIndicator=\"0\" type=\"66\" /></disk>";
  };
  // The guid comes without braces, as they are added here. In the calls below type 10 is a simple
  // volume with one plex and type 13 a mirror with two.
  auto volume = [](const char* guid, const char* label, uint32_t type, bool boot,
                   const std::string& plexes) {
    return std::string("<volume guid=\"\\\\?\\Volume{") + guid + "}\\\" fsType=\"NTFS\" label=\"" +
           label + "\" clusterSize=\"4096\" driveType=\"3\" volumeType=\"" + std::to_string(type) +
           "\" systemVolume=\"0\" bootVolume=\"" + (boot ? "1" : "0") + "\" compressed=\"0\">" +
           plexes + "</volume>";
  };
  auto plex = [](uint64_t size, const std::vector<std::pair<uint32_t, uint64_t>>& extents) {
    std::string text = "<plex size=\"" + std::to_string(size * kMiB) + "\" stripeSize=\"0\">";
    // Counted in MiB. Stepping by the size plus one leaves a gap, so the two 8 MiB extents of the
    // mirror's first plex lie at 1 and 10 MiB and stay separate extents.
    uint64_t offset = 1;
    for (const auto& e : extents) {
      text += "<extent diskIndex=\"" + std::to_string(e.first) + "\" type=\"2\" offset=\"" +
              std::to_string(offset * kMiB) + "\" size=\"" + std::to_string(e.second * kMiB) +
              "\" />";
      offset += e.second + 1;
    }
    return text + "</plex>";
  };
  // Far comes first and lies on disk 2 alone, so its failure precedes the two volumes that can be
  // rebuilt and shows that the restore goes on after it. The bootPath must name the same GUID as
  // the volume marked as boot.
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
         "<serverInfo version=\"1.0\" timeStamp=\"1\" systemRoot=\"C:\\Windows\" "
         "bootPath=\"\\\\?\\Volume{d0000000-0000-0000-0000-000000000002}\\\" p2vStatus=\"OK\">" +
         disk(0, "41120", 64) + disk(1, "45232", 64) + disk(2, "49344", 128) +
         volume("d0000000-0000-0000-0000-000000000003", "Far", 10, false, plex(8, {{2, 8}})) +
         volume("d0000000-0000-0000-0000-000000000001", "Mirror", 13, false,
                plex(16, {{0, 8}, {0, 8}}) + plex(16, {{1, 16}})) +
         volume("d0000000-0000-0000-0000-000000000002", "Boot", 10, true, plex(8, {{0, 8}})) +
         "<ldmPack id=\"{d1000000-0000-0000-0000-000000000001}\" flags=\"0\" name=\"Dyn\">"
         "<disk index=\"0\" /><disk index=\"1\" /><disk index=\"2\" /></ldmPack></serverInfo>\n";
}

TEST_F(BareMetalRestore, ADynamicPackIsRebuiltOnceWithTheMappedDisks) {
  SKIP_WITHOUT_MOUNTS();
  // The two 64 MiB disks of the pack each find a 96 MiB destination, and the 128 MiB disk finds
  // none. The exit code is still 0, as the volume lost with it is a data volume.
  RecoveryMachine machine("dynamic", {96 * kMiB, 96 * kMiB});
  const std::string document = machine.root() + "/X/dynamic.xml";
  std::ofstream(document) << DynamicDocument();
  std::string output;
  EXPECT_EQ(machine.Ktdrtest("restore '" + document + "'", &output), 0) << output;
  EXPECT_NE(output.find("source 0 -> destination 0\nsource 1 -> destination 1\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Y:\\\n"), std::string::npos) << output;

  const std::vector<std::string> calls = machine.Calls();
  // Two volumes use disk 0, and all the disks share a pack, yet each destination may be cleaned
  // and added once only. The spaces around the names keep the match to a whole word.
  for (const char* disk : {" disk0 ", " disk1 "}) {
    EXPECT_EQ(Find(calls, std::string("Disk.Clean") + disk).size(), 1u) << disk;
    size_t added = 0;
    for (size_t i : Find(calls, "Pack.AddDisk "))
      added += calls[i].find(disk) != std::string::npos ? 1 : 0;
    EXPECT_EQ(added, 1u) << disk;
  }
  // The document's decimal signatures in hexadecimal: 41120 is 0xa0a0 and 45232 is 0xb0b0.
  EXPECT_EQ(SfdiskDump(DiskImagePath(machine.root(), 0)).labelId, "0x0000a0a0");
  EXPECT_EQ(SfdiskDump(DiskImagePath(machine.root(), 1)).labelId, "0x0000b0b0");

  const std::string trace = machine.Trace();
  EXPECT_NE(trace.find("Failed to restore volume Far "), std::string::npos);
  EXPECT_NE(trace.find("Not restoring dynamic disk, already restored "), std::string::npos);
  EXPECT_EQ(trace.find("Failed to restore volume Mirror "), std::string::npos);
  EXPECT_EQ(trace.find("Failed to restore volume Boot "), std::string::npos);
}

// The host folder of the volume the disk service made on a partition of
// the recovery machine ("" when none).
std::string MadeVolumeFolder(const RecoveryMachine& machine, const std::string& partition) {
  // A line starts with the folder name and ends with a space and the partition, such as "1:3".
  // Including that space keeps "1:3" from matching "11:3", and the length test keeps the
  // subtraction from wrapping on short lines.
  std::istringstream in(ReadHostFile(machine.root() + "/vds.volumes"));
  for (std::string line; std::getline(in, line);)
    if (line.size() > partition.size() + 1 &&
        line.compare(line.size() - partition.size() - 1, std::string::npos, " " + partition) == 0)
      return machine.root() + "/" + line.substr(0, line.find(' '));
  return "";
}

// A file of the NTFS file system on a partition of an image, copied out
// to a host file by ntfscat.
void NtfsFileCopy(const std::string& image, const DumpedPartition& partition,
                  const std::string& name, const std::string& to) {
  // The start and size are in 512-byte sectors. The byte flags let dd keep its large block size
  // with an offset that need not be a whole MiB, which FatListing requires.
  const std::string copy = image + ".ntfs";
  ToolOutput("dd if='" + image + "' of='" + copy +
             "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(partition.start * 512) +
             " count=" + std::to_string(partition.size * 512) + " status=none");
  ToolOutput("ntfscat '" + copy + "' '" + name + "' > '" + to + "'");
  fs::remove(copy);
}

// The bytes of a "DMIO:ID:" identity of a GUID text, in od's form.
std::string DmioText(const std::string& guid) {
  // The bytes are taken from the GUID in memory, where the first three fields are little-endian on
  // this platform, so they differ in order from the text. With the eight-byte prefix this gives 24
  // groups, the first being " 44" for D.
  const GUID value = TQ::YWinUtil::GuidFromString(guid.c_str());
  std::string bytes = "DMIO:ID:";
  bytes.append(reinterpret_cast<const char*>(&value), 16);
  std::string text;
  char hex[4];
  // The unsigned type keeps bytes from 0x80 up from being sign-extended, which would print more
  // than two digits and overrun the four-byte buffer's three characters and terminator.
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, " %02x", c);
    text += hex;
  }
  return text;
}

TEST_F(BareMetalRestore, FinalizationRewritesTheRestoredHiveAndRegistersTheDiskImport) {
  SKIP_WITHOUT_MOUNTS();
  RecoveryMachine machine("finalize", {96 * kMiB, 256 * kMiB});
  // These values make the recovery machine present itself as a Hyper-V virtual machine, which
  // decides the drivers checked near the end.
  std::ofstream(machine.root() + "/wmi.ini")
      << "[Win32_ComputerSystem]\nManufacturer=s:Microsoft Corporation\n"
         "Model=s:Virtual Machine\n[Win32_BIOS]\nVersion=s:VRTUAL\n";
  const std::string input = machine.root() + "/input";
  // Opening a FIFO for reading waits for a writer and the reverse. The program must therefore be
  // started before the stream below is opened, or the test would wait forever. While the stream
  // stays open and nothing is written, the program's read of its input waits.
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  const std::string command = "KT_MACHINE='" + machine.root() + "' '" + machine.root() +
                              "/app/win/x86_64/ktdrtest' restore '" + Document() +
                              "' --finalize 'C:\\Windows\\System32\\config\\SYSTEM' < '" + input +
                              "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::ofstream release(input);  // meets the program's open of its input
  std::string output;
  char line[4096];
  // Reading also stops at the end of the output, so a program that ends early fails the next
  // assertion instead of blocking the test.
  while (output.find("Waiting to finalize") == std::string::npos &&
         std::fgets(line, sizeof line, pipe))
    output += line;
  ASSERT_NE(output.find("Waiting to finalize"), std::string::npos) << output;

  // The agent's restore of the registry, standing in: old identities of
  // C:'s links (a GPT volume's) and E:'s (an MBR volume's). C: has no
  // letter in the recovery machine, but the restore reached it by its
  // GUID path: its file system is mounted on its folder.
  const std::string c = MadeVolumeFolder(machine, "1:3");
  ASSERT_FALSE(c.empty()) << ReadHostFile(machine.root() + "/vds.volumes");
  // If the folder were not a mount point, the hive would be written to the host folder and not
  // into the rebuilt file system.
  ASSERT_TRUE(platform::IsMountPoint(platform::RealDir(c))) << output;
  const std::string config = c + "/Windows/System32/config";
  fs::create_directories(config);
  // Both strings contain zero bytes, so their lengths are given explicitly; built from a plain
  // literal, the second would end after four bytes. Its twelve bytes are the signature 0x0badcafe
  // and the offset 0x100000, both little-endian: disk 1 of the source and the 1 MiB start of E:.
  const std::string zero = "DMIO:ID:" + std::string(16, '\0');
  const std::string mbr("\xfe\xca\xad\x0b\x00\x00\x10\x00\x00\x00\x00\x00", 12);
  const std::string cLink = "\\??\\Volume" + GuidOf("C");
  const std::string eLink = "\\??\\Volume" + GuidOf("E");
  ASSERT_TRUE(system_hive::Write(
      config + "/SYSTEM", {true, {{cLink, zero}, {"\\DosDevices\\C:", zero}, {eLink, mbr}}}));
  // The line and the end of input let the program go on to finalize. The rest of its output is
  // then read to the end before pclose, so it cannot block on a full pipe.
  release << "go\n";
  release.close();
  while (std::fgets(line, sizeof line, pipe)) output += line;
  // The result is a wait status, not an exit code, so the exit code is taken out only after
  // checking that the process ended normally.
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;

  // The hive as the rebuilt C: holds it now, in the disk's image.
  const DumpedTable table = SfdiskDump(DiskImagePath(machine.root(), 1));
  ASSERT_GE(table.partitions.size(), 3u);
  // The list counts from zero, so this is the third partition, C:. The size check above protects
  // the access.
  const DumpedPartition& partition = table.partitions[2];
  const std::string hive = machine.root() + "/SYSTEM.restored";
  NtfsFileCopy(DiskImagePath(machine.root(), 1), partition, "Windows/System32/config/SYSTEM", hive);
  auto value = [&](const std::string& key, const std::string& name) {
    return dr_machine::HiveValueBytes(hive, key, name);
  };
  auto start = [&](const std::string& set, const std::string& driver) {
    return dr_machine::HiveNumber(hive, "\\" + set + "\\Services\\" + driver, "Start");
  };
  // C: is on a GPT disk, so its identity is the partition's unique GUID, read from the rebuilt
  // table. Both names of C: must have it in place of the old one.
  const std::string now = DmioText(partition.uuid);
  EXPECT_EQ(value("\\MountedDevices", cLink), now);
  EXPECT_EQ(value("\\MountedDevices", "\\DosDevices\\C:"), now);
  // The same twelve bytes as in mbr, written in octal. The restore kept the disk signature and the
  // partition offset, so the identity of E: must come out unchanged.
  EXPECT_EQ(value("\\MountedDevices", eLink),
            dr_machine::OdBytes("printf '\\376\\312\\255\\013\\0\\0\\020\\0\\0\\0\\0\\0'"));
  // Start 0 loads a driver at boot and 3 only on demand. The two IDE drivers are switched in
  // ControlSet002 alone; LSI_SAS there and all three in ControlSet001 keep 3.
  for (const char* driver : {"intelide", "pciide"}) EXPECT_EQ(start("ControlSet002", driver), "0");
  EXPECT_EQ(start("ControlSet002", "LSI_SAS"), "3");
  for (const char* driver : {"LSI_SAS", "intelide", "pciide"})
    EXPECT_EQ(start("ControlSet001", driver), "3");
  // The import script on the boot drive (the system partition at Y:) and
  // its one command.
  EXPECT_NE(FatListing(DiskImagePath(machine.root(), 1), kMiB, 40 * kMiB).find("/importscript.txt"),
            std::string::npos);
  // Each key must be a GUID in capitals without braces, 36 characters long. The keys are not known
  // beforehand, so only the commands are collected, and comparing with a one-element vector checks
  // their number too.
  std::vector<std::string> commands;
  for (const auto& command :
       dr_machine::PostRestoreCommands(ReadHostFile(machine.root() + "/app/config/drp3cmd.ini"))) {
    EXPECT_EQ(command.first.size(), 36u) << command.first;
    EXPECT_EQ(command.first.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    commands.push_back(command.second);
  }
  EXPECT_EQ(commands, std::vector<std::string>{
                          "cmd.exe /c diskpart.exe /s Y:\\importscript.txt > Y:\\importlog.txt"});
}

}  // namespace
