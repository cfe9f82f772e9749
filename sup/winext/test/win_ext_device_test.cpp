// Device functions over the machine's disk images and devices.ini.
#include "sup/winext/win_ext_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/config_manager.h"
#include "platform/device_tree.h"
#include "platform/disk_controls.h"
#include "platform/guid_text.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/setup_api.h"
#include "platform/utf16_text.h"
#include "sup/test/support/library_machine.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_file.h"
#include "sup/winext/win_ext_ioctl.h"
#include "sup/winext/win_ext_table.h"

namespace {

using namespace platform;

// Also the first part of the network device's driver key, so the same text serves to find the
// class and to check the key.
const char kNetClass[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";

std::string Narrow(const char16_t* text) {
  std::string out;
  Utf16ToUtf8Text(text, &out);
  return out;
}

// Each test starts from two 1 MiB disks and one network device, written as files under the library
// machine's root and then loaded. Tests that change the files call for a rescan or a reload
// themselves.
class DeviceFunctions : public LibrarySuite {
 protected:
  void SetUp() override {
    root_ = LibraryMachine::root();
    std::ofstream(root_ / "machine.ini") << "[disk0]\nvendor=ACME\nproduct=Fast Disk\n[disk1]\n";
    for (const char* image : {"disk0.img", "disk1.img"})
      std::filesystem::resize_file(Touch(root_ / image), 1 << 20);
    WriteDevices(
        "[nic]\n"
        "id=PCI\\VEN_8086&DEV_100E\\3&0&0\n"
        "classGuid={4d36e972-e325-11ce-bfc1-08002be10318}\n"
        "class=Net\n"
        "description=Network adapter\n"
        "hardwareIds=PCI\\VEN_8086&DEV_100E, PCI\\VEN_8086\n"
        "driverKey=0001\n"
        "parent=ROOT\\SCSIADAPTER\\0000\n"
        "driver=Adapter one|Intel|Microsoft|net1.inf|E100E.ndi|8.4.1.0\n"
        "driver=Adapter two|Intel|Intel|net2.inf|E100E2.ndi|9.0.0.0\n");
    // Last, once the images and both ini files are in place: a later change to devices.ini is not
    // seen until a rescan.
    platform::ReloadMachine();
  }
  void TearDown() override {
    std::filesystem::remove(root_ / "devices.ini");
    // Opening the stream for output empties the file, so the reload that follows finds no disks or
    // library settings from this test.
    std::ofstream(root_ / "machine.ini");
    platform::ReloadMachine();
    // Every set a test opens has to be destroyed before it ends, or this count is not zero.
    EXPECT_EQ(LiveDeviceInfoSets(), 0u);
  }

  // Creates the file, or empties an existing one, because resize_file works only on a file that is
  // there.
  static std::filesystem::path Touch(const std::filesystem::path& path) {
    std::ofstream{path};
    return path;
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // rescan can follow.
  void WriteDevices(const std::string& text) { std::ofstream(root_ / "devices.ini") << text; }

  // The one device of the network class, opened into a new set.
  HDEVINFO NetSet(SP_DEVINFO_DATA* data) {
    // The caller owns the returned set and must destroy it. The checks are EXPECT because gtest's
    // ASSERT can only be used in a function that returns void.
    GUID net;
    EXPECT_TRUE(ParseGuid(kNetClass, &net));
    HDEVINFO set = nullptr;
    EXPECT_EQ(SvcExtSetDiGetClassDevs(&net, DIGCF_PRESENT, &set), 0u);
    EXPECT_EQ(SvcExtSetDiEnumDeviceInfo(set, 0, data), 0u);
    return set;
  }

  std::filesystem::path root_;
};

TEST_F(DeviceFunctions, EveryDiskImageIsADiskInterfaceWhosePathOpensTheDisk) {
  HDEVINFO set = nullptr;
  ASSERT_EQ(
      SvcExtSetDiGetClassDevs(&kDiskInterfaceGuid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, &set),
      0u);
  for (uint32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    char path[512];
    SP_DEVINFO_DATA data;
    ASSERT_EQ(
        SvcExtSetDiEnumDeviceInterfaces(set, &kDiskInterfaceGuid, index, sizeof path, path, &data),
        0u);
    // The test does not set cbSize before the call, so the right size here comes from the call
    // itself.
    EXPECT_EQ(data.cbSize, sizeof data);

    // Opened as \\.\PhysicalDriveN is: the storage controls answer for the image.
    HANDLE disk = nullptr;
    ASSERT_EQ(SvcExtOpenFile(path, 13, &disk), 0u) << path;
    // Three 32-bit fields laid out as the control's answer: device type, device number, partition
    // number.
    struct {
      uint32_t type, number, partition;
    } number{};
    EXPECT_EQ(SvcExtIoctl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                          nullptr, nullptr),
              0u);
    // The interfaces come in the order of the disk numbers, so index 1 has to open disk 1.
    EXPECT_EQ(number.number, index);
    SvcExtCloseFile(disk);

    // The same path without a device-information out-parameter.
    char again[512];
    ASSERT_EQ(SvcExtSetDiEnumDeviceInterfaces(set, &kDiskInterfaceGuid, index, sizeof again, again,
                                              nullptr),
              0u);
    EXPECT_STREQ(again, path);

    // The node: its id as the set has it, a parent up to the root, the driver key.
    char id[256], cmId[256], key[256];
    ASSERT_EQ(SvcExtSetDiGetDeviceInstanceId(set, &data, sizeof id, id), 0u);
    ASSERT_EQ(SvcExtCMGetDeviceId(data.DevInst, sizeof cmId, cmId), 0u);
    EXPECT_STREQ(id, cmId);
    ASSERT_EQ(SvcExtCMGetDeviceDriverKey(data.DevInst, sizeof key, key), 0u);
    // The instance part has four digits: disk 1 gives the disk class GUID followed by \0001.
    EXPECT_EQ(std::string(key),
              "{4d36e967-e325-11ce-bfc1-08002be10318}\\000" + std::to_string(index));
    // The chain is two steps long, disk to controller to root. Asking the root for its parent
    // fails with 122, which is how a walk upwards knows it has arrived.
    uint32_t controller = 0, root = 0, none = 0;
    ASSERT_EQ(SvcExtCMGetParent(data.DevInst, &controller), 0u);
    ASSERT_EQ(SvcExtCMGetParent(controller, &root), 0u);
    EXPECT_EQ(SvcExtCMGetParent(root, &none), 122u);
    ASSERT_EQ(SvcExtCMGetDeviceId(root, sizeof cmId, cmId), 0u);
    EXPECT_STREQ(cmId, "HTREE\\ROOT\\0");
  }
  char path[512];
  // Two disks take indexes 0 and 1, so 2 is the first past the end and gives 164, the status for
  // no more items.
  EXPECT_EQ(
      SvcExtSetDiEnumDeviceInterfaces(set, &kDiskInterfaceGuid, 2, sizeof path, path, nullptr),
      164u);
  EXPECT_EQ(SvcExtSetDiDestroyDeviceInfoList(set), 0u);
  // A destroyed set is no longer a valid handle, so the second call gives 4 and does not free
  // anything twice.
  EXPECT_EQ(SvcExtSetDiDestroyDeviceInfoList(set), 4u);
}

TEST_F(DeviceFunctions, ADevicesIniDeviceWithItsDriverListKeyAndProperties) {
  SP_DEVINFO_DATA data;
  HDEVINFO set = NetSet(&data);
  // The ini has a single device of this class, so the enumeration ends at index 1.
  SP_DEVINFO_DATA next;
  EXPECT_EQ(SvcExtSetDiEnumDeviceInfo(set, 1, &next), 164u);

  char id[256], key[256];
  ASSERT_EQ(SvcExtSetDiGetDeviceInstanceId(set, &data, sizeof id, id), 0u);
  EXPECT_STREQ(id, "PCI\\VEN_8086&DEV_100E\\3&0&0");
  // The id has 27 characters and cannot fit in 8 bytes. The check comes after the comparison above
  // because it passes the same buffer, which is filled afresh for the parent below.
  EXPECT_EQ(SvcExtSetDiGetDeviceInstanceId(set, &data, 8, id), 123u);
  ASSERT_EQ(SvcExtCMGetDeviceDriverKey(data.DevInst, sizeof key, key), 0u);
  // key is kept for the end of the test, where it completes the registry path.
  EXPECT_EQ(std::string(key), std::string(kNetClass) + "\\0001");
  uint32_t parent = 0;
  ASSERT_EQ(SvcExtCMGetParent(data.DevInst, &parent), 0u);
  ASSERT_EQ(SvcExtCMGetDeviceId(parent, sizeof id, id), 0u);
  EXPECT_STREQ(id, "ROOT\\SCSIADAPTER\\0000");

  // The driver list is empty until built, then ends with 164.
  SP_DRVINFO_DATA_V2_W driver;
  EXPECT_EQ(SvcExtSetDiEnumDriverInfo(set, &data, 0, &driver), 164u);
  ASSERT_EQ(SvcExtSetDiBuildDriverInfoList(set, &data), 0u);
  const char* names[] = {"Adapter one", "Adapter two"};
  for (uint32_t index = 0; index < 2; ++index) {
    ASSERT_EQ(SvcExtSetDiEnumDriverInfo(set, &data, index, &driver), 0u);
    EXPECT_EQ(Narrow(driver.Description), names[index]);
  }
  EXPECT_EQ(driver.DriverVersion, 0x0009000000000000ull);
  EXPECT_EQ(SvcExtSetDiEnumDriverInfo(set, &data, 2, &driver), 164u);

  // The details of the first driver; the size tells what was needed.
  ASSERT_EQ(SvcExtSetDiEnumDriverInfo(set, &data, 0, &driver), 0u);
  // The structure ends in a text of variable length, so it needs more room than its own size. The
  // 0xCC fill means that each terminator found below was written by the call.
  std::vector<uint8_t> buffer(2048, 0xCC);
  auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_W*>(buffer.data());
  uint32_t size = uint32_t(buffer.size());
  ASSERT_EQ(SvcExtSetDiGetDriverInfoDetail(set, &data, &driver, &size, detail), 0u);
  EXPECT_EQ(Narrow(detail->InfFileName), "net1.inf");
  EXPECT_EQ(Narrow(detail->SectionName), "E100E.ndi");
  EXPECT_EQ(Narrow(detail->HardwareID), "PCI\\VEN_8086&DEV_100E");
  // The first hardware id has 21 characters, 22 with its terminator. The second id of the ini line
  // is not part of this size.
  EXPECT_EQ(size, offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) + 22 * sizeof(char16_t));

  // Hardware ids are a multi-string; a property the device lacks fails.
  uint8_t property[256];
  uint32_t type = 0, required = 0;
  ASSERT_EQ(SvcExtSetDiGetDeviceRegistryProperty(set, &data, SPDRP_HARDWAREID, &type, property,
                                                 sizeof property, &required),
            0u);
  EXPECT_EQ(type, uint32_t(REG_MULTI_SZ));
  // required counts bytes, hence the division by 2. The units are 21 + 1 for the first id, 12 + 1
  // for the second and 1 to close the list, 36 in all; the length is passed because the text
  // contains zeros.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(property), required / 2),
            std::u16string(u"PCI\\VEN_8086&DEV_100E\0PCI\\VEN_8086\0\0", 36));
  EXPECT_EQ(SvcExtSetDiGetDeviceRegistryProperty(set, &data, SPDRP_HARDWAREID, &type, property, 4,
                                                 &required),
            SvcExtMapOsError(ERROR_INSUFFICIENT_BUFFER, 122));
  // The ini section gives no friendly name, so there is nothing to return.
  EXPECT_NE(SvcExtSetDiGetDeviceRegistryProperty(set, &data, SPDRP_FRIENDLYNAME, &type, property,
                                                 sizeof property, &required),
            0u);

  // The driver key is the class key of the registry.
  HKEY driverKey = nullptr;
  ASSERT_EQ(SvcExtSetDiOpenDevRegKey(set, &data, DIREG_DRV, KEY_ALL_ACCESS, &driverKey), 0u);
  // A value written through the driver key and read back through the full class path shows that
  // both lead to the same key.
  const uint32_t value = 7;
  ASSERT_EQ(RegSetValueEx(driverKey, u"Marker", REG_DWORD, reinterpret_cast<const uint8_t*>(&value),
                          sizeof value),
            0u);
  RegCloseKey(driverKey);
  HKEY classKey = nullptr;
  // With key holding the class GUID and \0001, the path ends in
  // Class\{4d36e972-e325-11ce-bfc1-08002be10318}\0001.
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + Utf8ToUtf16Text(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &classKey), 0u);
  uint32_t read = 0, bytes = sizeof read;
  EXPECT_EQ(
      RegQueryValueEx(classKey, u"Marker", nullptr, reinterpret_cast<uint8_t*>(&read), &bytes), 0u);
  EXPECT_EQ(read, 7u);
  RegCloseKey(classKey);
  EXPECT_EQ(SvcExtSetDiDestroyDeviceInfoList(set), 0u);
}

TEST_F(DeviceFunctions, ARescanReadsDevicesIniAgainAndOpenFindsTheNewDevice) {
  GUID net;
  ASSERT_TRUE(ParseGuid(kNetClass, &net));
  // Builds a new set for each count and steps the index until the enumeration fails, so the index
  // it stops at is the number of devices. A set kept from before the rescan could not show what a
  // new one would hold.
  auto count = [&] {
    HDEVINFO set = nullptr;
    EXPECT_EQ(SvcExtSetDiGetClassDevs(&net, DIGCF_PRESENT, &set), 0u);
    uint32_t n = 0;
    SP_DEVINFO_DATA data;
    while (SvcExtSetDiEnumDeviceInfo(set, n, &data) == 0) ++n;
    SvcExtSetDiDestroyDeviceInfoList(set);
    return n;
  };
  EXPECT_EQ(count(), 1u);
  // Three sections but two devices: the last id differs from the second only in case.
  WriteDevices(
      "[nic]\nid=PCI\\VEN_1\\0\nclassGuid={4d36e972-e325-11ce-bfc1-08002be10318}\n"
      "[nic2]\nid=PCI\\VEN_2\\0\nclassGuid={4d36e972-e325-11ce-bfc1-08002be10318}\n"
      "[same id twice is one device]\nid=pci\\ven_2\\0\n");
  EXPECT_EQ(count(), 1u) << "not read again before the rescan";
  ASSERT_EQ(SvcExtRescanForDevices(), 0u);
  EXPECT_EQ(count(), 2u);

  // Opening by id (any case) adds the device to a set.
  GUID disk = kDiskDriveClassGuid;
  HDEVINFO set = nullptr;
  // The set is made for the disk class, so the network device opened below is not in it
  // beforehand.
  ASSERT_EQ(SvcExtSetDiGetClassDevs(&disk, DIGCF_PRESENT, &set), 0u);
  SP_DEVINFO_DATA data;
  ASSERT_EQ(SvcExtSetDiOpenDeviceInfo(set, "pci\\ven_2\\0", 0, &data), 0u);
  char id[64];
  ASSERT_EQ(SvcExtSetDiGetDeviceInstanceId(set, &data, sizeof id, id), 0u);
  // Asked for in lower case, the device still answers with the spelling of the section that
  // defined it first.
  EXPECT_STREQ(id, "PCI\\VEN_2\\0");
  EXPECT_EQ(SvcExtSetDiOpenDeviceInfo(set, "PCI\\VEN_3\\0", 0, nullptr),
            SvcExtMapOsError(ERROR_NO_SUCH_DEVINST, 122));
  SvcExtSetDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceFunctions, ParentsInACircleStillLeadToTheRoot) {
  // Two devices name each other as parent and a third names itself, so following the ini as
  // written would never end.
  WriteDevices(
      "[a]\nid=X\\A\\0\nparent=X\\B\\0\n[b]\nid=X\\B\\0\nparent=X\\A\\0\n"
      "[self]\nid=X\\C\\0\nparent=X\\C\\0\n");
  ASSERT_EQ(SvcExtRescanForDevices(), 0u);
  for (const char* id : {"X\\A\\0", "X\\B\\0", "X\\C\\0"}) {
    uint32_t node = 0;
    // Found by id through the configuration manager, so there is no set to destroy in this test.
    ASSERT_EQ(CM_Locate_DevNodeW(&node, Utf8ToUtf16Text(id).c_str(), 0), 0u) << id;
    int steps = 0;
    // The walk stops when a node has no parent and leaves that node in node. The limit of 10 steps
    // turns an endless circle into a failure instead of a hang.
    for (uint32_t parent = 0; SvcExtCMGetParent(node, &parent) == 0; node = parent)
      ASSERT_LT(++steps, 10) << id;
    char top[64];
    ASSERT_EQ(SvcExtCMGetDeviceId(node, sizeof top, top), 0u);
    EXPECT_STREQ(top, "HTREE\\ROOT\\0") << id;
  }
}

TEST_F(DeviceFunctions, ForeignSetsAndRecordsFailCleanly) {
  SP_DEVINFO_DATA data;
  HDEVINFO set = NetSet(&data);
  // Its address is a readable pointer that is not null, yet it was never handed out as a set.
  int notASet = 0;
  char text[64];
  EXPECT_EQ(SvcExtSetDiEnumDeviceInfo(&notASet, 0, &data),
            SvcExtMapOsError(ERROR_INVALID_HANDLE, 122));
  EXPECT_EQ(SvcExtSetDiDestroyDeviceInfoList(&notASet), 4u);
  // Each forged record is a fresh copy of the good one with a single field spoiled, so the failure
  // can only come from that field.
  SP_DEVINFO_DATA forged = data;
  forged.Reserved = 99;
  EXPECT_NE(SvcExtSetDiGetDeviceInstanceId(set, &forged, sizeof text, text), 0u);
  forged = data;
  forged.cbSize = 8;
  EXPECT_NE(SvcExtSetDiBuildDriverInfoList(set, &forged), 0u);
  // A node number that belongs to no device gives 122 from both calls.
  EXPECT_EQ(SvcExtCMGetDeviceId(0xFFFFFF, sizeof text, text), 122u);
  EXPECT_EQ(SvcExtCMGetDeviceDriverKey(0xFFFFFF, sizeof text, text), 122u);
  HDEVINFO none = nullptr;
  // A null class is refused with 36. A set made and lost here would show up in the count in
  // TearDown.
  EXPECT_EQ(SvcExtSetDiGetClassDevs(nullptr, DIGCF_PRESENT, &none), 36u);
  SvcExtSetDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceFunctions, WithoutSetupapiEverySetupFunctionGives105) {
  // Appended, so the disk sections stay and the library setting is the only change.
  std::ofstream(root_ / "machine.ini", std::ios::app) << "[libraries]\nSetupapi.dll=absent\n";
  platform::ReloadMachine();
  // The import runs only after the reload, so that the entries are looked up on a machine where
  // Setupapi.dll is absent.
  ASSERT_EQ(PrvUnimportExtTable(), 0u);
  ASSERT_EQ(PrvImportExtTable(), 0u);
  HDEVINFO set = nullptr;
  SP_DEVINFO_DATA data{};
  SP_DRVINFO_DATA_V2_W driver{};
  SP_DRVINFO_DETAIL_DATA_W detail{};
  HKEY key = nullptr;
  char text[64];
  uint32_t size = sizeof detail, type = 0;
  uint8_t buffer[16];
  // The calls run in order on a null set and zeroed records. Each one gives 105, the status of a
  // missing table entry, and not one about its arguments.
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return SvcExtSetDiGetClassDevs(&kDiskInterfaceGuid, DIGCF_PRESENT, &set); },
      [&] { return SvcExtSetDiDestroyDeviceInfoList(set); },
      [&] { return SvcExtSetDiOpenDeviceInfo(set, "X", 0, &data); },
      [&] { return SvcExtSetDiOpenDevRegKey(set, &data, DIREG_DEV, KEY_READ, &key); },
      [&] {
        return SvcExtSetDiGetDeviceRegistryProperty(set, &data, 0, &type, buffer, sizeof buffer,
                                                    &size);
      },
      [&] { return SvcExtSetDiGetDeviceInstanceId(set, &data, sizeof text, text); },
      [&] { return SvcExtSetDiBuildDriverInfoList(set, &data); },
      [&] { return SvcExtSetDiEnumDriverInfo(set, &data, 0, &driver); },
      [&] { return SvcExtSetDiGetDriverInfoDetail(set, &data, &driver, &size, &detail); },
      [&] { return SvcExtSetDiEnumDeviceInfo(set, 0, &data); },
      [&] {
        return SvcExtSetDiEnumDeviceInterfaces(set, &kDiskInterfaceGuid, 0, sizeof text, text,
                                               nullptr);
      },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), 105u) << i;
  EXPECT_EQ(SvcExtRescanForDevices(), 0u) << "the rescan is not a table entry";

  // The file is emptied and the table imported once more, because the table outlives this test and
  // would otherwise keep its missing entries for the next one.
  std::ofstream(root_ / "machine.ini") << "";
  platform::ReloadMachine();
  ASSERT_EQ(PrvUnimportExtTable(), 0u);
  ASSERT_EQ(PrvImportExtTable(), 0u);
  EXPECT_NE(g_pfnSetupDiGetClassDevsW, nullptr);
}

}  // namespace
