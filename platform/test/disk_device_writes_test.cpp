// Writes through a disk handle land in the image as a raw disk takes them:
// whole sectors at sector offsets, only on a handle opened to write; and
// the seam that cuts one transfer short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/access_rights.h"
#include "platform/create_file.h"
#include "platform/disk_controls.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/test/support/temp_machine.h"
#include "platform/win_path.h"

namespace {

// Checks writes to two 8 MiB disk images, one with 512-byte and one with 4096-byte sectors. SetUp
// builds the images and a partition table before a test opens a handle. Open, Write and Read go
// through the platform, while Bytes and Put reach the image file directly, so a result is judged
// by the bytes on the host and not by the platform's own word. The handle count saved in SetUp has
// to be met again in TearDown, so a test must close what it opens.
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kPartitionOffset = 2048 * 512;

class DiskDeviceWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    handlesBefore_ = platform::OpenHandleCount();
    machine_.WriteIni("[drives]\nC=C\n[disk0]\n[disk1]\nsectorSize=4096\n");
    for (int disk : {0, 1}) {
      std::ofstream(Image(disk)).close();
      // truncate grows the empty file to 8 MiB that reads as zeros, which is why later checks can
      // take an untouched sector to be all zero.
      ASSERT_EQ(truncate(Image(disk).c_str(), static_cast<off_t>(8 * kMiB)), 0);
    }
    // One partition record at 1 MiB, written by hand: the table reader needs
    // no tool for it.
    std::vector<uint8_t> mbr(512, 0);
    // The first partition entry of an MBR starts at byte 446, with the start sector at byte 8 of
    // the entry and the sector count at byte 12, both little-endian. Start 2048 and count 4096
    // make a partition from 1 MiB up to 3 MiB, well inside the 8 MiB image.
    uint8_t* entry = &mbr[446];
    entry[4] = 0x07;
    const uint32_t start = 2048, count = 4096;
    for (int i = 0; i < 4; ++i) {
      entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
      entry[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    Put(0, 0, mbr);
  }
  void TearDown() override { EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_); }

  std::string Image(int disk) const {
    return machine_.root() + "/disk" + std::to_string(disk) + ".img";
  }
  // Reading past the end of the image leaves the rest of the vector zero, so the result has the
  // asked size even at the disk's edge.
  std::vector<uint8_t> Bytes(int disk, uint64_t offset, size_t size) const {
    std::vector<uint8_t> bytes(size);
    std::ifstream in(Image(disk), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
  }
  void Put(int disk, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both input and output keeps the existing content and needs the file to exist, so
    // SetUp creates the images first.
    std::fstream out(Image(disk), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  HANDLE Open(const std::string& path, bool write) {
    HANDLE h = nullptr;
    const uint32_t access = platform::GENERIC_READ | (write ? platform::GENERIC_WRITE : 0u);
    EXPECT_EQ(platform::CreateFileW(path, access, platform::FILE_SHARE_READ | 0x2u, nullptr,
                                    platform::OPEN_EXISTING, 0, &h),
              uint32_t(ERROR_SUCCESS))
        << path;
    return h;
  }
  // Positions the handle before each write, so a test never depends on where the last transfer
  // left it. Setting the position must succeed even for a bad offset; the returned error is that
  // of WriteFile alone.
  uint32_t Write(HANDLE h, uint64_t offset, const std::vector<uint8_t>& bytes, uint32_t* done) {
    EXPECT_EQ(platform::Files()->SetFilePointer(h, offset, nullptr), uint32_t(ERROR_SUCCESS));
    return platform::Files()->WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  }
  uint32_t Read(HANDLE h, uint64_t offset, std::vector<uint8_t>* bytes, uint32_t* done) {
    EXPECT_EQ(platform::Files()->SetFilePointer(h, offset, nullptr), uint32_t(ERROR_SUCCESS));
    return platform::Files()->ReadFile(h, bytes->data(), static_cast<uint32_t>(bytes->size()),
                                       done);
  }

  TempMachine machine_;
  size_t handlesBefore_ = 0;
};

TEST_F(DiskDeviceWrites, WholeSectorsAtSectorOffsetsOnly) {
  const struct {
    int disk;
    uint64_t offset;
    uint32_t size;
    uint32_t error;
  } rows[] = {
      {0, 512, 512, ERROR_SUCCESS},
      {0, 4096, 1024, ERROR_SUCCESS},
      {0, 100, 512, ERROR_INVALID_PARAMETER},       // off the sector
      {0, 1024, 100, ERROR_INVALID_PARAMETER},      // part of a sector
      {0, 8 * kMiB, 512, ERROR_INVALID_PARAMETER},  // past the end
      {0, 8 * kMiB - 512, 1024, ERROR_INVALID_PARAMETER},
      {1, 0, 512, ERROR_INVALID_PARAMETER},  // a 4Kn disk's sector is 4096
      {1, 512, 4096, ERROR_INVALID_PARAMETER},
      {1, 4096, 8192, ERROR_SUCCESS},
  };
  for (const auto& row : rows) {
    const std::string where = std::to_string(row.disk) + " at " + std::to_string(row.offset) +
                              " of " + std::to_string(row.size);
    // A row that starts at the very end of the disk has no bytes of its own to compare, so sector
    // 0 is watched instead.
    const uint64_t probe = row.offset < 8 * kMiB ? row.offset : 0;
    // Taken anew for each row because earlier rows change the image: when the row at offset 100
    // runs, bytes 512 to 611 already hold the first row's data.
    const std::vector<uint8_t> before = Bytes(row.disk, probe, row.size);
    const std::vector<uint8_t> data(row.size, static_cast<uint8_t>(0xA0 + row.size % 7));
    HANDLE h = Open("\\\\.\\PhysicalDrive" + std::to_string(row.disk), true);
    // Starts at 99 so that the zero expected after a refusal must have been stored by the call.
    uint32_t done = 99;
    EXPECT_EQ(Write(h, row.offset, data, &done), row.error) << where;
    platform::CloseHandle(h);
    if (row.error == ERROR_SUCCESS) {
      EXPECT_EQ(done, row.size) << where;
      EXPECT_EQ(Bytes(row.disk, row.offset, row.size), data) << where;
    } else {
      EXPECT_EQ(done, 0u) << where;
      EXPECT_EQ(Bytes(row.disk, probe, row.size), before) << where;
    }
  }
}

TEST_F(DiskDeviceWrites, OnlyAHandleOpenedToWriteWrites) {
  const std::vector<uint8_t> before = Bytes(0, 0, 512);
  HANDLE h = Open("\\\\.\\PhysicalDrive0", false);
  uint32_t done = 0;
  // Offset and size are a valid whole sector, which leaves the missing write access as the only
  // ground for refusal.
  EXPECT_EQ(Write(h, 0, std::vector<uint8_t>(512, 0xEE), &done), uint32_t(ERROR_ACCESS_DENIED));
  platform::CloseHandle(h);
  EXPECT_EQ(Bytes(0, 0, 512), before);
}

TEST_F(DiskDeviceWrites, PartitionAndDosNameHandlesWriteInsideTheirDevice) {
  const std::vector<uint8_t> data(1024, 0x5A);
  HANDLE partition = Open("\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", true);
  uint32_t done = 0;
  EXPECT_EQ(Write(partition, 512, data, &done), uint32_t(ERROR_SUCCESS));
  // The partition's last sector, then one past it.
  EXPECT_EQ(Write(partition, 4096 * 512 - 512, std::vector<uint8_t>(512, 1), &done),
            uint32_t(ERROR_SUCCESS));
  // Byte 2097152 of the partition is 3 MiB into the image, still inside the disk, so it is the
  // partition's end that refuses this write.
  EXPECT_EQ(Write(partition, 4096 * 512, std::vector<uint8_t>(512, 2), &done),
            uint32_t(ERROR_INVALID_PARAMETER));
  platform::CloseHandle(partition);
  // Offsets on a partition handle count from the partition's start: 512 there is 1 MiB + 512 in
  // the image.
  EXPECT_EQ(Bytes(0, kPartitionOffset + 512, 1024), data);
  EXPECT_EQ(Bytes(0, kPartitionOffset + 4096 * 512, 512), std::vector<uint8_t>(512, 0));

  ASSERT_TRUE(platform::DefineDosDevice(1, "KtWriteDisk", "\\Device\\Harddisk0\\Partition0"));
  HANDLE named = Open("\\\\.\\KtWriteDisk", true);
  EXPECT_TRUE(platform::DefineDosDevice(2, "KtWriteDisk", nullptr));
  // The handle was opened between the two DefineDosDevice calls and still writes after the second,
  // so it depends on the name only while being opened. Offset 7 MiB lies beyond the partition and
  // lands at 7 MiB of the image, as on the whole disk.
  EXPECT_EQ(Write(named, 7 * kMiB, data, &done), uint32_t(ERROR_SUCCESS));
  platform::CloseHandle(named);
  EXPECT_EQ(Bytes(0, 7 * kMiB, 1024), data);
}

TEST_F(DiskDeviceWrites, OneReadAndOneWriteAreCutShort) {
  // Fills sector 0 with one value, so a read at any offset in it has a known result. The partition
  // table is lost, which this test does not need.
  Put(0, 0, std::vector<uint8_t>(512, 0x11));
  HANDLE h = Open("\\\\.\\PhysicalDrive0", true);
  std::vector<uint8_t> bytes(512);
  uint32_t done = 0;
  // The cut makes the next read of disk 0 succeed with 100 of its 512 bytes; callers have to look
  // at the count, not only at the error.
  platform::CutNextDiskRead(0, 100);
  EXPECT_EQ(Read(h, 0, &bytes, &done), uint32_t(ERROR_SUCCESS));
  EXPECT_EQ(done, 100u);
  // Reads keep their rules: any size at any offset, and whole again.
  std::vector<uint8_t> odd(10);
  EXPECT_EQ(Read(h, 3, &odd, &done), uint32_t(ERROR_SUCCESS));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(odd, std::vector<uint8_t>(10, 0x11));

  // A refused write does not use up the cut.
  platform::CutNextDiskWrite(0, 0);
  EXPECT_EQ(Write(h, 0, std::vector<uint8_t>(100, 0x22), &done), uint32_t(ERROR_INVALID_PARAMETER));
  // The cut to 0 bytes, still armed after the refusal, is spent here: success is reported, nothing
  // is written and the sector keeps 0x11. The same write repeated then goes through whole.
  EXPECT_EQ(Write(h, 0, std::vector<uint8_t>(512, 0x22), &done), uint32_t(ERROR_SUCCESS));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Bytes(0, 0, 512), std::vector<uint8_t>(512, 0x11));
  EXPECT_EQ(Write(h, 0, std::vector<uint8_t>(512, 0x22), &done), uint32_t(ERROR_SUCCESS));
  EXPECT_EQ(done, 512u);
  platform::CloseHandle(h);
  EXPECT_EQ(Bytes(0, 0, 512), std::vector<uint8_t>(512, 0x22));
}

}  // namespace
