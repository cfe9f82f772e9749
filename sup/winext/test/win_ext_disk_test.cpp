// Disk and partition functions over disk images made by sfdisk and sgdisk:
// what the functions read is what the tools wrote, and what they write
// the tools read back.
#include "sup/winext/win_ext_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "platform/disk_controls.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup/core/global_data.h"
#include "sup/core/memory.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/staged_catalogue.h"
#include "sup/trace/message_catalogue.h"
#include "sup/winext/win_ext_file.h"

namespace {

// The tools often live in the sbin directories, which an ordinary user's PATH may lack. The shell
// expands $PATH, so the user's own directories still follow.
const char kToolPath[] = "PATH=/usr/sbin:/sbin:$PATH ";

// Returns what the command printed, errors included, or an empty text if the pipe could not be
// opened. The exit status is dropped, so callers judge by the text alone.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((kToolPath + command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string Slurp(const std::string& path) {
  // Opened at its end, so tellg gives the size before the read starts over from the beginning.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0).read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// sfdisk -d lines: "start=..., size=..., type=..[, bootable]".
std::vector<std::string> SfdiskLines(const std::string& image) {
  std::string dump = Shell("sfdisk -d " + image);
  std::vector<std::string> out;
  // A dot does not match a line break, so each match runs from start= to the end of its line,
  // without the image name in front. The header lines of the dump have no start= and drop out.
  std::regex line("start=.*");
  for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it)
    out.push_back(it->str());
  return out;
}

// The device paths come from the library's own catalogue.
class DiskFunctions : public SupCatalogueSuite {
 protected:
  void SetUp() override {
    SupCatalogueSuite::SetUp();
    // Skipping here leaves root_ empty, which tells TearDown that no handle count was taken.
    if (Shell("command -v sfdisk").empty() || Shell("command -v sgdisk").empty())
      GTEST_SKIP() << "needs sfdisk and sgdisk (fdisk, gdisk)";
    root_ = LibraryMachine::root().string();
    // Disk 2 has spaces around its vendor and product and sits on the usb bus; the identity test
    // expects the names trimmed.
    std::ofstream(root_ + "/machine.ini")
        << "[disk0]\n[disk1]\n[disk2]\nbus=usb\nvendor=  ACME  \nproduct= Stick\n[disk3]\n";
    platform::ReloadMachine();
    for (int n = 0; n < 4; ++n) {
      std::ofstream(Image(n)).close();
      // Extends the empty file without writing data: 1 GiB for disk 3, 64 MiB for the others.
      ASSERT_EQ(truncate(Image(n).c_str(), n == 3 ? (1ll << 30) : (64ll << 20)), 0);
    }
    // Two primary partitions, an extended one from sector 43008 to 83967, and two logical ones
    // inside it: five entries in a dump, with the first one bootable.
    std::ofstream(root_ + "/mbr.txt") << "label: dos\nlabel-id: 0x12345678\n"
                                         "start=2048, size=20480, type=7, bootable\n"
                                         "start=22528, size=20480, type=c\n"
                                         "start=43008, size=40960, type=5\n"
                                         "start=45056, size=10240, type=83\n"
                                         "start=57344, size=10240, type=7\n";
    Shell("sfdisk -q " + Image(0) + " < " + root_ + "/mbr.txt");
    // A fresh GPT with partitions of 8, 8 and 4 MiB. A start of 0 takes the next free place, so
    // the second begins at 2048 + 16384 = sector 18432.
    Shell("sgdisk -o -n 1:2048:+8M -n 2:0:+8M -n 3:0:+4M " + Image(1));
    // Taken last, so that TearDown compares only what the test itself opened and closed.
    handles_ = platform::OpenHandleCount();
  }
  void TearDown() override {
    if (!root_.empty()) {
      EXPECT_EQ(platform::OpenHandleCount(), handles_);
    }
  }
  std::string Image(int n) const { return root_ + "/disk" + std::to_string(n) + ".img"; }

  std::string root_;
  size_t handles_ = 0;
};

TEST_F(DiskFunctions, LayoutAndGeometryInBothForms) {
  HANDLE disk = nullptr;
  ASSERT_EQ(SvcExtOpenDisk(0, 15, &disk), 0u);
  // The call allocates layout.buffer. The caller owns it and gives it back with
  // Rel_SvcReleaseMemory.
  _tagSVCDRIVELAYOUT layout = {};
  ASSERT_EQ(SvcExtGetDriveLayout(disk, &layout), 0u);
  EXPECT_EQ(layout.form, 1u);
  const uint8_t* bytes = static_cast<const uint8_t*>(layout.buffer);
  uint32_t style, signature;
  std::memcpy(&style, bytes, 4);
  std::memcpy(&signature, bytes + 8, 4);
  EXPECT_EQ(style, 0u);
  EXPECT_EQ(signature, 0x12345678u);
  // A header of 48 bytes and 12 entries of 144, 1776 bytes in all. An MBR layout has four entries
  // for the primary table and four for each logical partition, here 4 + 2 * 4.
  EXPECT_EQ(layout.length, 48u + 144u * 12);
  Rel_SvcReleaseMemory(layout.buffer);

  // A 1 GiB disk.
  HANDLE big = nullptr;
  ASSERT_EQ(SvcExtOpenDisk(3, 13, &big), 0u);
  uint64_t cylinders = 0;
  uint32_t tracks = 0, sectors = 0, bytesPerSector = 0;
  EXPECT_EQ(SvcExtGetDiskGeometry(big, &cylinders, &tracks, &sectors, &bytesPerSector), 0u);
  SvcExtCloseFile(big);
  // 1 GiB is 2097152 sectors, and a cylinder of 255 * 63 has 16065, which gives 130 whole
  // cylinders; the rest is cut off.
  EXPECT_EQ(cylinders, 130u);
  EXPECT_EQ(tracks, 255u);
  EXPECT_EQ(sectors, 63u);
  EXPECT_EQ(bytesPerSector, 512u);

  // Windows 2000 uses the old controls.
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  const uint32_t major = glb->osMajor, minor = glb->osMinor;
  glb->osMajor = 5;
  glb->osMinor = 0;
  _tagSVCDRIVELAYOUT old = {};
  uint32_t status = SvcExtGetDriveLayout(disk, &old);
  // Cleared so that the 512 checked below is not the one left from the big disk.
  bytesPerSector = 0;
  uint32_t geometry = SvcExtGetDiskGeometry(disk, &cylinders, &tracks, &sectors, &bytesPerSector);
  // The version is put back before any result is checked, because a failing ASSERT leaves the test
  // at once and later tests would run as Windows 2000.
  glb->osMajor = major;
  glb->osMinor = minor;
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(old.form, 0u);
  // The old form has a header of 8 bytes and 12 entries of 32, 392 bytes in all.
  EXPECT_EQ(old.length, 8u + 32u * 12);
  Rel_SvcReleaseMemory(old.buffer);
  EXPECT_EQ(geometry, 0u);
  EXPECT_EQ(bytesPerSector, 512u);

  // An overlapping layout is refused and the image stays as it was.
  ASSERT_EQ(SvcExtGetDriveLayout(disk, &layout), 0u);
  const std::string before = Slurp(Image(0));
  // Sector 4096 lies inside the first partition, which covers sectors 2048 to 22527.
  const uint64_t inside = 4096ull * 512;
  // Skips the header of 48 bytes and the first entry of 144, then 8 more to the starting offset of
  // the second entry.
  std::memcpy(static_cast<uint8_t*>(layout.buffer) + 48 + 144 + 8, &inside, 8);
  EXPECT_EQ(SvcExtSetDriveLayout(disk, &layout), 120u);
  // Compared inside EXPECT_TRUE so that a failure does not print two images of 64 MiB.
  EXPECT_TRUE(Slurp(Image(0)) == before);
  Rel_SvcReleaseMemory(layout.buffer);
  SvcExtCloseFile(disk);
}

TEST_F(DiskFunctions, PartitionInformationOfMbrAndGpt) {
  HANDLE part = nullptr;
  ASSERT_EQ(SvcExtOpenPartition(0, 1, 13, &part), 0u);
  _tagSVCPARTITIONINFO info = {};
  // Neither style the test expects, so the 0 below has to come from the call.
  info.style = 9;
  ASSERT_EQ(SvcExtGetPartitionInfo(part, &info), 0u);
  EXPECT_EQ(info.style, 0u);
  EXPECT_EQ(info.type, 7u);
  EXPECT_EQ(info.number, 1u);
  EXPECT_EQ(info.bootIndicator, 1u);
  EXPECT_STREQ(info.typeName, "Ntfs/IFS/Advanced Unix");
  // Type, flag and position go back as they were read, apart from the type; sfdisk then has to see
  // the change in the image.
  info.type = 0x0c;
  EXPECT_EQ(SvcExtSetPartitionInfo(part, &info), 0u);
  SvcExtCloseFile(part);
  EXPECT_NE(SfdiskLines(Image(0))[0].find("type=c"), std::string::npos);

  ASSERT_EQ(SvcExtOpenPartition(1, 2, 13, &part), 0u);
  info = {};
  // On a GPT disk the call gives 105 but still fills in number, offset and length. The style stays
  // as the caller set it.
  info.style = 1;
  EXPECT_EQ(SvcExtGetPartitionInfo(part, &info), 105u);
  EXPECT_EQ(info.number, 2u);
  EXPECT_EQ(info.offset, (2048u + 16384u) * 512);
  EXPECT_EQ(info.length, 8u << 20);
  EXPECT_EQ(info.style, 1u);
  uint32_t index = 0;
  EXPECT_EQ(SvcExtGetPartitionIndex(part, &index), 105u);
  EXPECT_EQ(SvcExtSetPartitionInfo(part, &info), 105u);
  SvcExtCloseFile(part);
}

TEST_F(DiskFunctions, OpeningThroughADosNameLeavesTheNamesAsTheyWere) {
  // A definition made before stays; the open's own one is gone again.
  const std::string name = "$prefix$Harddisk0";
  // Points the name at disk 1 beforehand. If the open of disk 0 followed this older definition,
  // the index read below would be 1.
  ASSERT_TRUE(platform::DefineDosDevice(1, name, "\\Device\\Harddisk1\\Partition0"));
  HANDLE disk = nullptr;
  ASSERT_EQ(SvcExtOpenDisk(0, 15, &disk), 0u);
  uint32_t number = 9;
  EXPECT_EQ(SvcExtGetDiskIndex(disk, &number), 0u);
  EXPECT_EQ(number, 0u);
  SvcExtCloseFile(disk);
  std::string target;
  ASSERT_TRUE(platform::QueryDosDevice(name, &target));
  EXPECT_EQ(target, "\\Device\\Harddisk1\\Partition0");
  ASSERT_TRUE(platform::DefineDosDevice(2, name, nullptr));
  // One removal is enough to make the query fail, so the open left no second definition under the
  // same name.
  EXPECT_FALSE(platform::QueryDosDevice(name, &target));

  // A disk the machine lacks does not open, and leaves no name behind.
  EXPECT_EQ(SvcExtOpenDisk(7, 15, &disk), 16u);
  // disk still held the closed handle of the earlier open, so null here means that the failed open
  // cleared it.
  EXPECT_EQ(disk, nullptr);
  EXPECT_FALSE(platform::QueryDosDevice(name, &target));

  platform::RegisterDiskDevices();
  // The path is accepted with a backslash at its end.
  EXPECT_EQ(SvcExtGetDiskIndexByPath("\\\\.\\PhysicalDrive2\\", &number), 0u);
  EXPECT_EQ(number, 2u);
}

TEST_F(DiskFunctions, MarkingActive) {
  EXPECT_EQ(SvcExtMarkPartitionActive(0, 2), 0u);
  std::vector<std::string> lines = SfdiskLines(Image(0));
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].find("bootable") != std::string::npos, i == 1) << lines[i];
  EXPECT_EQ(SvcExtMarkPartitionActive(0, 9), 64u);

  const std::string before = Slurp(Image(1));
  // The GPT disk refuses with 36 and its image is not written to.
  EXPECT_EQ(SvcExtMarkPartitionActive(1, 1), 36u);
  EXPECT_TRUE(Slurp(Image(1)) == before);
}

TEST_F(DiskFunctions, StorageIdentity) {
  platform::RegisterDiskDevices();
  // The serial starts as "x", so the empty text expected below has to be written by the call; the
  // ini gives none.
  char vendor[16], product[16], revision[16], serial[16] = "x";
  uint32_t bus = 0;
  ASSERT_EQ(
      SvcExtScsiGetInquiryInfo("\\\\.\\PhysicalDrive2\\", sizeof vendor, vendor, sizeof product,
                               product, sizeof revision, revision, sizeof serial, serial, &bus),
      0u);
  EXPECT_STREQ(vendor, "ACME");
  EXPECT_STREQ(product, "Stick");
  EXPECT_STREQ(revision, "");
  EXPECT_STREQ(serial, "");
  EXPECT_EQ(bus, 7u);

  // Devices that answer badly: a rejected query, and offsets at or past
  // the bytes returned or without their end inside them.
  struct Case {
    const char* what;
    uint32_t error;  // 0: answers
    uint32_t returned, vendorOffset;
    uint32_t status;
  } cases[] = {
      {"rejects the query", ERROR_INVALID_PARAMETER, 0, 0, 105},
      {"vendor past the answer", 0, 48, 200, 0},
      {"vendor at the end", 0, 48, 48, 0},
      {"vendor without its end", 0, 48, 44, 0},
  };
  for (const Case& c : cases) {
    platform::RegisterDevice("KtInquiry", [&c](uint32_t, const void*, uint32_t, void* out,
                                               uint32_t size, uint32_t* returned) {
      if (c.error) {
        platform::SetLastError(c.error);
        return false;
      }
      // Filling everything with 'A' leaves no zero byte after the vendor offset, so a reader that
      // ran past the returned length would bring back text.
      std::memset(out, 'A', size);
      // Byte 12 of the storage descriptor is the vendor offset. The 16 bytes after it are the
      // product, revision and serial offsets and the bus type; an offset of 0 means the device
      // gives no such text.
      std::memcpy(static_cast<uint8_t*>(out) + 12, &c.vendorOffset, 4);
      std::memset(static_cast<uint8_t*>(out) + 16, 0, 16);
      *returned = c.returned;
      return true;
    });
    // Old contents must be gone afterwards, even when the device rejects the query.
    std::strcpy(vendor, "old");
    std::strcpy(serial, "old");
    EXPECT_EQ(SvcExtScsiGetInquiryInfo("\\\\.\\KtInquiry", sizeof vendor, vendor, 0, nullptr, 0,
                                       nullptr, sizeof serial, serial, &bus),
              c.status)
        << c.what;
    EXPECT_STREQ(vendor, "") << c.what;
    EXPECT_STREQ(serial, "") << c.what;
    // The handler refers to this row's c, so it is removed before the loop moves on.
    platform::UnregisterDevice("KtInquiry");
  }
}

}  // namespace
