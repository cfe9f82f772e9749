// Disk images with real partition tables: the controls answer in the
// Windows byte layout what sfdisk and sgdisk wrote, and what they write
// back the same tools read.
#include "platform/disk_controls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/disk_images.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/partition_table.h"
#include "platform/test/support/temp_machine.h"
#include "platform/win_path.h"

namespace {

using platform::DeviceIoControl;

// Runs the disk controls against image files and uses the Linux partitioning tools as an
// independent witness. A test names its disks with WriteIni, creates the images, lets a tool write
// a partition table, and compares the bytes Control returns at fixed offsets, read by U32 and U64,
// with the text the tool prints through Shell. For writes it goes the other way: a changed layout
// is sent back and the tool reads the image. Error output is merged into the result, so a failing
// tool shows up in the messages.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The tools often live in directories missing from an ordinary user's PATH. The closing space
// makes this an assignment for the one command put after it.
const char kToolPath[] = "PATH=/usr/sbin:/sbin:$PATH ";

// command -v prints where the tool is, or nothing when there is none.
bool Have(const char* tool) {
  return !Shell(std::string(kToolPath) + "command -v " + tool).empty();
}

std::string Slurp(const std::string& path) {
  // Opened at the end so that tellg gives the size. The file has to exist: after a failed open
  // tellg gives -1, which is no usable length.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0).read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Copied with memcpy because the offset need not be aligned. The value is taken in host byte
// order, so the tests expect a little-endian host, and at + 4 must lie within b.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t U64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// The first three fields of a GUID are stored little-endian and the last 8 bytes in order: bytes
// 00 01 02 03 04 05 06 07 begin the text 03020100-0504-0706. The text takes 36 characters and a
// terminator.
std::string GuidText(const uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

class DiskControls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("sfdisk") || !Have("sgdisk"))
      GTEST_SKIP() << "needs sfdisk and sgdisk (fdisk, gdisk)";
  }
  // Runs after skipped tests too. A handle that a test opens and does not close fails it here.
  void TearDown() override { EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_); }

  std::string Image(int n) const { return machine_.root() + "/disk" + std::to_string(n) + ".img"; }
  void MakeImage(int n, uint64_t bytes) {
    // Creates the file, or empties an existing one, because truncate needs it to exist. Extending
    // it then gives zeros without writing them.
    std::ofstream(Image(n)).close();
    ASSERT_EQ(truncate(Image(n).c_str(), static_cast<off_t>(bytes)), 0);
  }
  // Disk 0: an active NTFS, a FAT32 and an extended partition with two
  // logical ones.
  void MakeMbrImage();
  std::string Tool(const std::string& args) { return Shell(kToolPath + args); }

  // Opens the whole disk and sends one control.
  bool Control(uint32_t code, std::vector<uint8_t>* out, const std::vector<uint8_t>& in = {},
               uint32_t disk = 0, uint32_t partition = 0) {
    const std::string name = "KtTestDisk";
    // Partition 0 stands for the whole disk. The path gets a temporary DOS device name, which is
    // the form OpenDevice takes.
    const std::string target =
        "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" + std::to_string(partition);
    EXPECT_TRUE(platform::DefineDosDevice(1, name, target.c_str()));
    HANDLE h = nullptr;
    EXPECT_EQ(platform::OpenDevice("\\\\.\\" + name, &h), ERROR_SUCCESS);
    // The name goes away as soon as the handle is open, since the handle does not need it. Left in
    // place, the definitions would pile up with each control.
    EXPECT_TRUE(platform::DefineDosDevice(2, name, nullptr));
    uint32_t returned = 0;
    bool done = DeviceIoControl(h, code, in.empty() ? nullptr : in.data(),
                                static_cast<uint32_t>(in.size()), out ? out->data() : nullptr,
                                out ? static_cast<uint32_t>(out->size()) : 0, &returned);
    // Read before CloseHandle, which may set an error of its own.
    lastError_ = done ? 0 : platform::GetLastError();
    // On success the buffer shrinks to what was returned, so tests can check its size and send it
    // back as it is. After a failure it keeps its size.
    if (out && done) out->resize(returned);
    platform::CloseHandle(h);
    return done;
  }

  TempMachine machine_;
  uint32_t lastError_ = 0;
  // Declared after machine_, so handles opened while the machine was set up are already in the
  // count.
  size_t handlesBefore_ = platform::OpenHandleCount();
};

// Positions are in sectors of 512 bytes. The extended partition, 43008 to 83967, encloses the last
// two entries, 45056 to 55295 and 57344 to 67583.
const char kMbrScript[] =
    "label: dos\nlabel-id: 0x12345678\n"
    "start=2048, size=20480, type=7, bootable\n"
    "start=22528, size=20480, type=c\n"
    "start=43008, size=40960, type=5\n"
    "start=45056, size=10240, type=83\n"
    "start=57344, size=10240, type=7\n";

void DiskControls::MakeMbrImage() {
  MakeImage(0, 64ull << 20);
  std::ofstream(machine_.root() + "/mbr.txt") << kMbrScript;
  Tool("sfdisk -q " + Image(0) + " < " + machine_.root() + "/mbr.txt");
}

// start and size are in sectors, while the layout gives bytes; the tests divide by 512 before
// comparing.
struct SfdiskLine {
  uint64_t start, size;
  unsigned type;
  bool bootable;
};

std::vector<SfdiskLine> SfdiskEntries(const std::string& dump) {
  std::vector<SfdiskLine> out;
  // Spaces may pad the numbers, the type is hexadecimal, and the last group matches only for an
  // active partition.
  std::regex line("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)(, bootable)?");
  for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it)
    out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]),
                   static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16)), (*it)[4].matched});
  return out;
}

TEST_F(DiskControls, MbrLayoutWithLogicalsMatchesSfdiskAndWritesBack) {
  machine_.WriteIni("[disk0]\nimage=disk0.img\n");
  MakeMbrImage();

  // Room to spare: the 12 entries need 48 + 144 * 12 = 1776 bytes.
  std::vector<uint8_t> layout(4096);
  ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, &layout));
  EXPECT_EQ(U32(layout, 0), 0u);
  EXPECT_EQ(U32(layout, 8), 0x12345678u);
  const uint32_t count = U32(layout, 4);
  // Each table contributes its 4 slots, used or not: 3 * 4 = 12.
  ASSERT_EQ(count, 12u);  // the disk's table and two extended boot records
  ASSERT_EQ(layout.size(), 48u + 144u * count);

  std::vector<SfdiskLine> expected = SfdiskEntries(Tool("sfdisk -d " + Image(0)));
  ASSERT_EQ(expected.size(), 5u);
  std::vector<SfdiskLine> seen;
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < count; ++i) {
    // A 48-byte header, then entries of 144 bytes. Within an entry, start is at 8, length at 16,
    // number at 24, MBR type at 32 and the active flag at 33.
    const size_t at = 48 + 144 * i;
    const uint8_t type = layout[at + 32];
    if (!type) continue;
    // A link to the next record is not one of sfdisk's partitions.
    if (i >= 4 && (type == 5 || type == 0xF)) continue;
    seen.push_back(
        {U64(layout, at + 8) / 512, U64(layout, at + 16) / 512, type, layout[at + 33] != 0});
    numbers.push_back(U32(layout, at + 24));
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].start, expected[i].start) << i;
    EXPECT_EQ(seen[i].size, expected[i].size) << i;
    EXPECT_EQ(seen[i].type, expected[i].type) << i;
    EXPECT_EQ(seen[i].bootable, expected[i].bootable) << i;
  }
  // The extended partition gets number 0. It is only a container, so the logical partitions
  // continue with 3 and 4 after the two primary ones.
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 0, 3, 4}));

  // A new signature and the FAT32 partition made Linux: sfdisk reads both.
  std::memcpy(layout.data() + 8, "\x44\x33\x22\x11", 4);
  // The type byte of the second entry, at 48 + 144 + 32 = 224.
  layout[48 + 144 + 32] = 0x83;
  ASSERT_TRUE(Control(platform::IOCTL_DISK_SET_DRIVE_LAYOUT_EX, nullptr, layout));
  std::string dump = Tool("sfdisk -d " + Image(0));
  EXPECT_NE(dump.find("label-id: 0x11223344"), std::string::npos) << dump;
  std::vector<SfdiskLine> after = SfdiskEntries(dump);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1].type, 0x83u);
  // The logical partitions hang on a chain of boot records inside the extended one, so writing the
  // layout has to keep that chain intact.
  EXPECT_EQ(after[3].start, expected[3].start);
  EXPECT_EQ(after[4].start, expected[4].start);
}

TEST_F(DiskControls, BadLayoutsAreRefusedAndTheImageStaysAsItWas) {
  machine_.WriteIni("[disk0]\n");
  MakeMbrImage();
  std::vector<uint8_t> layout(4096);
  ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, &layout));
  // Taken before the first attempt; a refused layout must leave the image equal to this, byte for
  // byte.
  const std::string before = Slurp(Image(0));

  // The first partition covers sectors 2048 to 22527, so a second one starting at 4096 lies inside
  // it. A length of 1 TiB runs far past the 64 MiB image.
  struct Case {
    const char* what;
    size_t at;
    uint64_t value;
  } cases[] = {
      {"overlap", 48 + 144 + 8, 4096ull * 512},  // second starts inside the first
      {"past the end", 48 + 16, 1ull << 40},     // first runs past the image
      {"unknown style", 0, 7},
  };
  for (const Case& c : cases) {
    // Starts from the good layout each time, so that only one thing is wrong.
    std::vector<uint8_t> bad = layout;
    // The style is a 4-byte field with the entry count right behind it at 4. Writing 8 bytes would
    // spoil the count as well and hide which check refused the layout.
    if (c.at == 0)
      std::memcpy(bad.data(), &c.value, 4);
    else
      std::memcpy(bad.data() + c.at, &c.value, 8);
    EXPECT_FALSE(Control(platform::IOCTL_DISK_SET_DRIVE_LAYOUT_EX, nullptr, bad)) << c.what;
    EXPECT_EQ(lastError_, static_cast<uint32_t>(ERROR_INVALID_PARAMETER)) << c.what;
    EXPECT_TRUE(Slurp(Image(0)) == before) << c.what;
  }
}

TEST_F(DiskControls, GptLayoutMatchesSgdiskAndWritesBackSound) {
  machine_.WriteIni("[disk0]\n");
  MakeImage(0, 64ull << 20);
  Tool("sgdisk -o -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:8300 -n 3:0:+4M -t 3:ef00 -c 3:boot " +
       Image(0));
  // Large enough even for 128 entries: 48 + 144 * 128 = 18480 bytes.
  std::vector<uint8_t> layout(1 << 16);
  ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, &layout));
  EXPECT_EQ(U32(layout, 0), 1u);
  // A GPT layout lists only the partitions in use, unlike the MBR form with its empty slots. The
  // table's capacity, 128, stands apart at offset 40.
  ASSERT_EQ(U32(layout, 4), 3u);
  EXPECT_EQ(U32(layout, 40), 128u);
  std::smatch m;
  // Kept in a variable because the matches in m point into this string.
  std::string print = Tool("sgdisk -p " + Image(0));
  ASSERT_TRUE(std::regex_search(print, m, std::regex("Disk identifier \\(GUID\\): ([0-9A-F-]+)")));
  EXPECT_EQ(GuidText(layout.data() + 8), m[1].str());
  for (uint32_t n = 1; n <= 3; ++n) {
    const size_t at = 48 + 144 * (n - 1);
    std::string info = Tool("sgdisk -i " + std::to_string(n) + " " + Image(0));
    ASSERT_TRUE(std::regex_search(info, m, std::regex("First sector: ([0-9]+)")));
    EXPECT_EQ(U64(layout, at + 8) / 512, std::stoull(m[1])) << n;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Last sector: ([0-9]+)")));
    // The tool names the last sector inclusively, hence the - 1: partition 1 starts at 2048 and
    // has 8 MiB, 16384 sectors, so it ends at 18431.
    EXPECT_EQ((U64(layout, at + 8) + U64(layout, at + 16)) / 512 - 1, std::stoull(m[1])) << n;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Partition unique GUID: ([0-9A-F-]+)")));
    EXPECT_EQ(GuidText(layout.data() + at + 48), m[1].str()) << n;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Partition GUID code: ([0-9A-F-]+)")));
    // In a GPT entry the type GUID is at 32, the partition's own GUID at 48 and the name at 72.
    EXPECT_EQ(GuidText(layout.data() + at + 32), m[1].str()) << n;
    EXPECT_EQ(U32(layout, at + 24), n);
  }

  layout[8] ^= 0xFF;  // a new disk id
  // Clears the name "boot" of the third partition: 36 UTF-16 units, 72 bytes, at the end of the
  // last entry.
  std::memset(layout.data() + 48 + 144 * 2 + 72, 0, 72);
  ASSERT_TRUE(Control(platform::IOCTL_DISK_SET_DRIVE_LAYOUT_EX, nullptr, layout));
  // sgdisk -v checks the checksums and the backup copy at the end of the disk, so both have to be
  // written anew along with the main table.
  EXPECT_NE(Tool("sgdisk -v " + Image(0)).find("No problems found"), std::string::npos)
      << Tool("sgdisk -v " + Image(0));
  print = Tool("sgdisk -p " + Image(0));
  EXPECT_NE(print.find(GuidText(layout.data() + 8)), std::string::npos) << print;
}

TEST_F(DiskControls, GeometryOfTheOldAndExtendedForms) {
  machine_.WriteIni("[disk0]\n[disk1]\nsectorSize=4096\n");
  MakeImage(0, 1ull << 30);
  MakeImage(1, 1ull << 30);
  struct Case {
    uint32_t disk, code, size;
    // Whole cylinders of 255 * 63 sectors, rounded down: 1 GiB / (16065 * 512) gives 130, and with
    // sectors of 4096 bytes 16.
    uint64_t cylinders;
    uint32_t bytesPerSector;
  } cases[] = {
      {0, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, 24, 130, 512},
      {0, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 32, 130, 512},
      {1, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 32, 16, 4096},
  };
  for (const Case& c : cases) {
    // Larger than either form, so the size that comes back is the control's own and not the limit
    // of the buffer.
    std::vector<uint8_t> out(40);
    ASSERT_TRUE(Control(c.code, &out, {}, c.disk));
    ASSERT_EQ(out.size(), c.size);
    EXPECT_EQ(U64(out, 0), c.cylinders);
    EXPECT_EQ(U32(out, 8), 12u);  // fixed media
    EXPECT_EQ(U32(out, 12), 255u);
    EXPECT_EQ(U32(out, 16), 63u);
    EXPECT_EQ(U32(out, 20), c.bytesPerSector);
    if (c.size == 32) {
      // The extended form adds the exact size in bytes, which the rounded cylinders cannot give.
      EXPECT_EQ(U64(out, 24), 1ull << 30);
    }
  }
}

TEST_F(DiskControls, PartitionInformationAndItsType) {
  machine_.WriteIni("[disk0]\n[disk1]\n");
  MakeMbrImage();
  MakeImage(1, 64ull << 20);
  Tool("sgdisk -o -n 1:2048:+8M " + Image(1));

  std::vector<uint8_t> info(144);
  ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_PARTITION_INFO_EX, &info, {}, 0, 1));
  EXPECT_EQ(U32(info, 0), 0u);
  EXPECT_EQ(U64(info, 8), 2048u * 512);
  EXPECT_EQ(U64(info, 16), 20480u * 512);
  EXPECT_EQ(U32(info, 24), 1u);
  EXPECT_EQ(info[32], 7);
  EXPECT_EQ(info[33], 1);

  // The older form has no style field: start at 0, length at 8, hidden sectors at 16, number at 20
  // and type at 24.
  std::vector<uint8_t> old(32);
  ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_PARTITION_INFO, &old, {}, 0, 4));
  EXPECT_EQ(U64(old, 0), 57344u * 512);
  // Logical partitions count from their own boot record, here at 57344 - 2048 = 55296, right
  // behind the first logical one.
  EXPECT_EQ(U32(old, 16), 2048u);  // hidden sectors: from its boot record
  EXPECT_EQ(U32(old, 20), 4u);
  EXPECT_EQ(old[24], 7);

  // Style 0, MBR, at offset 0 and the new type at 8. Start and size are not part of this
  // structure.
  std::vector<uint8_t> set(120, 0);
  set[8] = 0x0c;
  ASSERT_TRUE(Control(platform::IOCTL_DISK_SET_PARTITION_INFO_EX, nullptr, set, 0, 1));
  EXPECT_EQ(SfdiskEntries(Tool("sfdisk -d " + Image(0)))[0].type, 0x0cu);

  ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_PARTITION_INFO_EX, &info, {}, 1, 1));
  EXPECT_EQ(U32(info, 0), 1u);
  EXPECT_EQ(U64(info, 8), 2048u * 512);
  // The same MBR data does not fit disk 1, which is a GPT disk. The next call fails because disk 0
  // has no partition 9.
  EXPECT_FALSE(Control(platform::IOCTL_DISK_SET_PARTITION_INFO_EX, nullptr, set, 1, 1));
  EXPECT_FALSE(Control(platform::IOCTL_DISK_GET_PARTITION_INFO_EX, &info, {}, 0, 9));
}

TEST_F(DiskControls, IdentityAndDeviceNumber) {
  machine_.WriteIni("[disk0]\n[disk1]\nbus=usb\nvendor=  ACME  \nproduct=Stick\nrevision=1.0\n");
  MakeImage(0, 1 << 20);
  MakeImage(1, 1 << 20);
  // 12 zero bytes ask for the device descriptor with a standard query.
  std::vector<uint8_t> query(12, 0), out(1024);
  ASSERT_TRUE(Control(platform::IOCTL_STORAGE_QUERY_PROPERTY, &out, query, 1));
  EXPECT_EQ(U32(out, 28), 7u);
  // The descriptor gives its strings as offsets from its own start: vendor at 12, product at 16,
  // serial number at 24, with 0 for a string that is absent. The bus type is at 28, and 7 is USB.
  ASSERT_NE(U32(out, 12), 0u);
  // The spaces around the vendor in the ini file are kept.
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + U32(out, 12)), "  ACME  ");
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + U32(out, 16)), "Stick");
  EXPECT_EQ(U32(out, 24), 0u);  // no serial number
  EXPECT_EQ(U32(out, 4), out.size());

  std::vector<uint8_t> other(12, 0);
  other[0] = 1;
  EXPECT_FALSE(Control(platform::IOCTL_STORAGE_QUERY_PROPERTY, &out, other, 1));
  EXPECT_EQ(lastError_, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));

  std::vector<uint8_t> number(12);
  ASSERT_TRUE(Control(platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, {}, 1, 2));
  // 7 is the device type of a disk. The partition number 2 comes from the device path, as the
  // blank image has no partition table.
  EXPECT_EQ(U32(number, 0), 7u);
  EXPECT_EQ(U32(number, 4), 1u);
  EXPECT_EQ(U32(number, 8), 2u);
}

TEST_F(DiskControls, LockAndEjectOfARemovableMedium) {
  machine_.WriteIni("[disk0]\n[disk1]\nremovable=1\n");
  MakeImage(0, 1 << 20);
  MakeImage(1, 1 << 20);
  // The disk counts as in use, which makes the lock fail until the flag is taken back.
  platform::SetDiskBusy(1, true);
  EXPECT_FALSE(Control(platform::FSCTL_LOCK_VOLUME, nullptr, {}, 1));
  EXPECT_EQ(lastError_, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  platform::SetDiskBusy(1, false);
  EXPECT_TRUE(Control(platform::FSCTL_LOCK_VOLUME, nullptr, {}, 1));
  // Control opens and closes a handle of its own, so the unlock arrives on another handle than the
  // lock did.
  EXPECT_TRUE(Control(platform::FSCTL_UNLOCK_VOLUME, nullptr, {}, 1));

  EXPECT_FALSE(Control(platform::IOCTL_STORAGE_EJECT_MEDIA, nullptr, {}, 0));  // fixed
  ASSERT_TRUE(Control(platform::IOCTL_STORAGE_EJECT_MEDIA, nullptr, {}, 1));
  std::vector<uint8_t> out(40);
  // After the eject the disk is still known and can be opened, but controls that need the medium
  // find it not ready until it is restored.
  EXPECT_FALSE(Control(platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, &out, {}, 1));
  EXPECT_EQ(lastError_, static_cast<uint32_t>(ERROR_NOT_READY));
  platform::RestoreDiskMedium(1);
  out.resize(40);
  EXPECT_TRUE(Control(platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, &out, {}, 1));
}

TEST_F(DiskControls, DosDeviceNamesStackAndPhysicalDrivesAreRegistered) {
  machine_.WriteIni("[disk0]\n");
  MakeImage(0, 1 << 20);
  std::string target;
  ASSERT_TRUE(platform::DefineDosDevice(1, "KtStack", "\\Device\\Harddisk0\\Partition1"));
  // The second definition does not replace the first but lies on top of it, and the spelling of
  // the name does not matter. A query sees the newest one.
  ASSERT_TRUE(platform::DefineDosDevice(1, "ktstack", "\\Device\\Harddisk0\\Partition2"));
  ASSERT_TRUE(platform::QueryDosDevice("KTSTACK", &target));
  EXPECT_EQ(target, "\\Device\\Harddisk0\\Partition2");
  // Removing without a target takes off the newest definition, so the first shows again. The third
  // removal finds nothing left and fails.
  ASSERT_TRUE(platform::DefineDosDevice(2, "KtStack", nullptr));
  ASSERT_TRUE(platform::QueryDosDevice("KtStack", &target));
  EXPECT_EQ(target, "\\Device\\Harddisk0\\Partition1");
  ASSERT_TRUE(platform::DefineDosDevice(2, "KtStack", nullptr));
  EXPECT_FALSE(platform::QueryDosDevice("KtStack", &target));
  EXPECT_FALSE(platform::DefineDosDevice(2, "KtStack", nullptr));
  HANDLE h = nullptr;
  EXPECT_EQ(platform::OpenDevice("\\\\.\\KtStack", &h),
            static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  // PhysicalDrive names exist for the configured disks: 0 can be opened, while 1 is not in the ini
  // file.
  platform::RegisterDiskDevices();
  ASSERT_EQ(platform::OpenDevice("\\\\.\\PhysicalDrive0", &h), ERROR_SUCCESS);
  std::vector<uint8_t> number(12);
  uint32_t returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                              number.data(), 12, &returned));
  platform::CloseHandle(h);
  EXPECT_EQ(platform::OpenDevice("\\\\.\\PhysicalDrive1", &h),
            static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace

namespace {

TEST_F(DiskControls, AccessAlignmentGivesThePhysicalSectorSizeOrIsRefused) {
  machine_.WriteIni(
      "[disk0]\n[disk1]\nphysicalSectorSize=4096\n[disk2]\nsectorSize=4096\n"
      "[disk3]\nphysicalSectorSize=refuse\n");
  // Without a physical size of its own a disk reports its logical one, as disks 0 and 2 show. Disk
  // 3 is told to turn the query down.
  const struct {
    uint32_t disk, logical, physical;  // physical 0: refused
  } cases[] = {{0, 512, 512}, {1, 512, 4096}, {2, 4096, 4096}, {3, 512, 0}};
  std::vector<uint8_t> query(12, 0);
  query[0] = 6;  // StorageAccessAlignmentProperty, standard query
  for (const auto& c : cases) {
    MakeImage(c.disk, 1 << 20);
    std::vector<uint8_t> out(64);
    const bool done = Control(platform::IOCTL_STORAGE_QUERY_PROPERTY, &out, query, c.disk);
    ASSERT_EQ(done, c.physical != 0) << c.disk;
    if (!done) {
      // A disk that refuses this property gives another error than a malformed or unserved query,
      // which gives ERROR_INVALID_PARAMETER below.
      EXPECT_EQ(lastError_, static_cast<uint32_t>(ERROR_INVALID_FUNCTION));
      continue;
    }
    ASSERT_EQ(out.size(), 28u) << c.disk;
    EXPECT_EQ(U32(out, 4), 28u);
    // The logical sector size is at 16 and the physical one at 20 of the 28-byte descriptor.
    EXPECT_EQ(U32(out, 16), c.logical) << c.disk;
    EXPECT_EQ(U32(out, 20), c.physical) << c.disk;
  }
  // Another query type is not served.
  query[4] = 1;
  std::vector<uint8_t> out(64);
  EXPECT_FALSE(Control(platform::IOCTL_STORAGE_QUERY_PROPERTY, &out, query, 0));
  EXPECT_EQ(lastError_, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST_F(DiskControls, AFileSystemOverTheWholeDiskIsAnMbrDiskWithoutPartitions) {
  machine_.WriteIni("[disk0]\n[disk1]\n");
  MakeImage(0, 16 << 20);
  MakeImage(1, 16 << 20);
  Tool("mkntfs -F -Q -q " + Image(0));
  Tool("mkfs.fat -F 32 " + Image(1));
  // An NTFS or FAT boot sector ends in the same 55 AA as an MBR, so that mark alone cannot tell
  // them apart. Both images have the file system at sector 0.
  for (uint32_t disk : {0u, 1u}) {
    platform::DiskImage image;
    ASSERT_TRUE(platform::FindDiskImage(disk, &image));
    platform::PartitionTable table;
    ASSERT_EQ(platform::ReadPartitionTable(image, &table), 0u);
    // The table is read directly first, because this flag does not appear in the layout the
    // control returns.
    EXPECT_TRUE(table.superFloppy) << disk;
    EXPECT_EQ(table.style, platform::kStyleMbr) << disk;
    std::vector<uint8_t> layout(1024);
    ASSERT_TRUE(Control(platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, &layout, {}, disk));
    EXPECT_EQ(U32(layout, 0), 0u);
    EXPECT_EQ(U32(layout, 8), 0u);  // no signature: boot code is not read as a table
    // Type 0 marks an empty slot, so boot code must not show up as partitions.
    for (uint32_t i = 0; i < U32(layout, 4); ++i)
      EXPECT_EQ(layout[48 + 144 * i + 32], 0u) << "entry " << i << " of disk " << disk;
  }
}

}  // namespace
