/*
 * Answers Setupapi-style queries from copies of the machine's device tree entries. A query copies
 * the matching nodes into a new set and registers it in one mutex-guarded table, with the set's
 * own address as its handle. Later calls look the handle up, then find the device through the
 * one-based position that an earlier call left in the record's Reserved field. Driver details need
 * two earlier steps: the driver list is built, then enumerated to get a record. Install flags must
 * be set before that build to affect it. Destroying the set frees it and ends its handle.
 */
#include "platform/setup_api.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/guid_text.h"
#include "platform/host_error.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

// ERROR_INVALID_DATA: the device has no such property.
const uint32_t kNoSuchProperty = 13;

// One device of a set: its own copy of the tree node, plus the state that calls on this set build
// up. The same device in another set has separate flags and a separate driver list.
struct SetDevice {
  DeviceNode node;
  bool driversBuilt = false;
  // The built driver list: every entry, or the installed one alone.
  std::vector<DeviceDriver> drivers;
  // Both are stored and handed back as given; only flagsEx changes behaviour here, when the driver
  // list is built.
  uint32_t flags = 0, flagsEx = 0;
};

// Devices are only ever appended. Records given to callers hold positions in this vector, so
// removing or reordering entries would make them name other devices.
struct DeviceInfoSet {
  std::vector<SetDevice> devices;
};

// The key is the address of the owned set, so a handle is checked by looking it up and is not
// dereferenced first. The mutex guards the map, not the contents of the sets.
struct Sets {
  std::mutex mutex;
  std::map<HDEVINFO, std::unique_ptr<DeviceInfoSet>> live;
};

// Created on first use and never deleted, so no destructor takes the table away from calls made
// while the process exits.
Sets& TheSets() {
  static Sets* sets = new Sets;
  return *sets;
}

// The live set a value names; null (ERROR_INVALID_HANDLE set) otherwise. A
// set is used by one thread at a time, so it is safe past the lock.
DeviceInfoSet* FindSet(HDEVINFO set) {
  Sets& sets = TheSets();
  std::lock_guard<std::mutex> lock(sets.mutex);
  auto found = sets.live.find(set);
  if (found != sets.live.end()) return found->second.get();
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Lets a BOOL function set the last error and return in one statement.
BOOL Fail(uint32_t error) {
  SetLastError(error);
  return FALSE;
}

// Reserved holds the position plus one, so zero can stand for a record that was never filled: the
// first device gets 1. cbSize is left to the caller, who must have set it.
void FillDevInfo(const DeviceInfoSet& set, size_t index, SP_DEVINFO_DATA* data) {
  data->ClassGuid = set.devices[index].node.classGuid;
  data->DevInst = set.devices[index].node.devInst;
  data->Reserved = index + 1;
}

// The set's device a record names; null with the last error set.
SetDevice* FindDevice(DeviceInfoSet* set, const SP_DEVINFO_DATA* data) {
  if (!data) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  if (data->cbSize != sizeof(SP_DEVINFO_DATA))
    return SetLastError(ERROR_INVALID_USER_BUFFER), nullptr;
  // The position must be in range and the device there must have the record's DevInst. This
  // rejects a record from another set unless the same device sits at the same position there. The
  // zero test comes first because the subtraction would wrap.
  if (data->Reserved == 0 || data->Reserved > set->devices.size() ||
      set->devices[data->Reserved - 1].node.devInst != data->DevInst)
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return &set->devices[data->Reserved - 1];
}

// The device whose install parameters are asked for or set; null with the
// last error set.
SetDevice* ParamsDevice(HDEVINFO handle, const SP_DEVINFO_DATA* data,
                        const SP_DEVINSTALL_PARAMS_W* params) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return nullptr;
  SetDevice* device = FindDevice(set, data);
  // The params record is judged only once the device is found, so an error already set by
  // FindDevice is not overwritten.
  if (device && (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)))
    return SetLastError(ERROR_INVALID_USER_BUFFER), nullptr;
  return device;
}

// With DIGCF_DEVICEINTERFACE the guid is an interface class, otherwise a setup class. A null guid
// accepts any node that has an interface, but without that flag it matches only under
// DIGCF_ALLCLASSES. Other flags, DIGCF_PRESENT among them, have no effect.
bool Matches(const DeviceNode& node, const GUID* guid, uint32_t flags) {
  if (flags & DIGCF_DEVICEINTERFACE) {
    if (node.interfaces.empty()) return false;
    if (!guid || (flags & DIGCF_ALLCLASSES)) return true;
    for (const DeviceNode::Interface& item : node.interfaces)
      if (SameGuid(item.guid, *guid)) return true;
    return false;
  }
  if (node.parent == 0) return false;  // the root belongs to no class
  return (flags & DIGCF_ALLCLASSES) || (guid && SameGuid(node.classGuid, *guid));
}

// UTF-16 text with its NUL (a list: each entry with its NUL, then one more).
std::u16string Wide(const std::string& text) { return Utf8ToUtf16Text(text) + u'\0'; }
// The entries "A" and "BC" become A, NUL, B, C, NUL, NUL: six units, or 12 bytes.
std::u16string WideList(const std::vector<std::string>& list) {
  std::u16string all;
  for (const std::string& text : list) all += Wide(text);
  return all + u'\0';
}

// A property's type and value; false when the device has none.
bool Property(const DeviceNode& node, uint32_t property, uint32_t* type, std::u16string* value) {
  *type = REG_SZ;
  std::string text;
  switch (property) {
    case SPDRP_DEVICEDESC:
      text = node.description;
      break;
    case SPDRP_HARDWAREID:
      if (node.hardwareIds.empty()) return false;
      *type = REG_MULTI_SZ;
      *value = WideList(node.hardwareIds);
      return true;
    case SPDRP_SERVICE:
      text = node.service;
      break;
    case SPDRP_CLASS:
      text = node.className;
      break;
    case SPDRP_CLASSGUID:
      // The root, whose parent is 0, has no class, so its text stays empty and the property counts
      // as missing.
      text = node.parent ? GuidText(node.classGuid) : "";
      break;
    case SPDRP_DRIVER:
      text = node.driverKey;
      break;
    case SPDRP_MFG:
      text = node.manufacturer;
      break;
    case SPDRP_FRIENDLYNAME:
      text = node.friendlyName;
      break;
    case SPDRP_ENUMERATOR_NAME:
      // The enumerator is the part before the first backslash: "USB\X\1" gives "USB". With no
      // backslash, find returns npos and the whole id is taken.
      text = node.instanceId.substr(0, node.instanceId.find('\\'));
      break;
    default:
      return false;
  }
  // An empty field means the device lacks the property; callers never get a value that is only a
  // NUL.
  if (text.empty()) return false;
  *value = Wide(text);
  return true;
}

// Cuts text that is too long and still ends it with a NUL: 300 units into a field of 256 keep the
// first 255. units must be at least 1. copy writes no terminator, hence the last line.
void PutFixed(char16_t* out, size_t units, const std::string& text) {
  std::u16string wide = Utf8ToUtf16Text(text);
  if (wide.size() >= units) wide.resize(units - 1);
  wide.copy(out, wide.size());
  out[wide.size()] = u'\0';
}

}  // namespace

// A query that matches nothing still succeeds and returns a live, empty set, which the caller must
// destroy like any other.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const char16_t* enumerator, void*,
                              uint32_t flags) {
  if (!classGuid && !(flags & DIGCF_ALLCLASSES))
    return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  std::string prefix;
  if (enumerator && !Utf16ToUtf8Text(enumerator, &prefix))
    return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  auto set = std::make_unique<DeviceInfoSet>();
  for (const DeviceNode& node : *DeviceTree()) {
    if (!Matches(node, classGuid, flags)) continue;
    // The backslash is part of the comparison, so "usb" matches "USB\..." but not "USBSTOR\...".
    // An empty prefix filters nothing.
    if (!prefix.empty() &&
        strncasecmp(node.instanceId.c_str(), (prefix + "\\").c_str(), prefix.size() + 1) != 0)
      continue;
    set->devices.push_back(SetDevice{node});
  }
  // The address is taken before the pointer is moved into the map; the move leaves the object
  // where it is, so the handle stays valid.
  HDEVINFO handle = set.get();
  Sets& sets = TheSets();
  std::lock_guard<std::mutex> lock(sets.mutex);
  sets.live[handle] = std::move(set);
  return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  Sets& sets = TheSets();
  std::lock_guard<std::mutex> lock(sets.mutex);
  // Erasing the entry also frees the set, so any pointer into it dies here. No other thread may
  // still be using the set, since FindSet's callers work on it after the lock is released.
  if (sets.live.erase(set) == 0) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

// Finds the device in the set or, failing that, adds it from the tree, whatever class the set was
// queried for. Opening the same id again reuses the entry, ids being compared without case.
BOOL SetupDiOpenDeviceInfoW(HDEVINFO handle, const char16_t* instanceId, void*, uint32_t,
                            SP_DEVINFO_DATA* data) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  std::string id;
  if (!instanceId || !Utf16ToUtf8Text(instanceId, &id)) return Fail(ERROR_INVALID_PARAMETER);
  // Checked before the set is touched, so a bad record does not leave a device added.
  if (data && data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  size_t index = 0;
  for (; index < set->devices.size(); ++index)
    if (strcasecmp(set->devices[index].node.instanceId.c_str(), id.c_str()) == 0) break;
  if (index == set->devices.size()) {
    bool found = false;
    for (const DeviceNode& node : *DeviceTree()) {
      if (strcasecmp(node.instanceId.c_str(), id.c_str()) != 0) continue;
      // index equals the old size here, so after the append it is the new device's position. The
      // append may move the vector's elements, so a SetDevice pointer must not be kept across it.
      set->devices.push_back(SetDevice{node});
      found = true;
      break;
    }
    if (!found) return Fail(ERROR_NO_SUCH_DEVINST);
  }
  if (data) FillDevInfo(*set, index, data);
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO handle, SP_DEVINFO_DATA* data, uint32_t scope, uint32_t,
                          uint32_t keyType, uint32_t access) {
  // Failure is INVALID_HANDLE_VALUE, not null, so callers must compare against that value.
  HKEY failed = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return failed;
  SetDevice* device = FindDevice(set, data);
  if (!device) return failed;
  if (scope != DICS_FLAG_GLOBAL) return SetLastError(ERROR_INVALID_FLAGS), failed;
  std::string path;
  if (keyType == DIREG_DEV) {
    path = "SYSTEM\\CurrentControlSet\\Enum\\" + device->node.instanceId + "\\Device Parameters";
  } else if (keyType == DIREG_DRV) {
    // With an empty driver key the path would name the Class key itself instead of one driver's
    // key.
    if (device->node.driverKey.empty()) return SetLastError(ERROR_KEY_DOES_NOT_EXIST), failed;
    path = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + device->node.driverKey;
  } else {
    return SetLastError(ERROR_INVALID_FLAGS), failed;
  }
  HKEY key = nullptr;
  uint32_t error =
      RegCreateKeyEx(HKEY_LOCAL_MACHINE, Utf8ToUtf16Text(path).c_str(), 0, access, &key, nullptr);
  if (error != ERROR_SUCCESS) return SetLastError(error), failed;
  return key;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* data, uint32_t property,
                                       uint32_t* type, uint8_t* buffer, uint32_t size,
                                       uint32_t* required) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  SetDevice* device = FindDevice(set, data);
  if (!device) return FALSE;
  // A null buffer is allowed only with size 0, which asks for the type and size.
  if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
  uint32_t valueType = 0;
  std::u16string value;
  if (!Property(device->node, property, &valueType, &value)) return Fail(kNoSuchProperty);
  const uint32_t bytes = uint32_t(value.size() * sizeof(char16_t));
  if (type) *type = valueType;
  // Type and size are reported before the size check, so a failed call tells the caller what to
  // allocate. "USB" needs 8 bytes with its NUL.
  if (required) *required = bytes;
  if (size < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // A value has at least its NUL, so a size of 0 has already failed above and buffer is not null
  // here.
  std::memcpy(buffer, value.data(), bytes);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO handle, SP_DEVINFO_DATA* data, char16_t* id,
                                 uint32_t units, uint32_t* required) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  SetDevice* device = FindDevice(set, data);
  if (!device) return FALSE;
  if (!id && units) return Fail(ERROR_INVALID_PARAMETER);
  uint32_t length = units;
  const bool fits = PutUtf16Text(device->node.instanceId, id, &length);
  // Sizes are in UTF-16 units, not bytes. One is added for the NUL only when the text fits;
  // otherwise the length from PutUtf16Text is passed on as it is.
  if (required) *required = fits ? length + 1 : length;
  return fits ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO handle, SP_DEVINFO_DATA* data, uint32_t driverType) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  if (driverType != SPDIT_CLASSDRIVER && driverType != SPDIT_COMPATDRIVER)
    return Fail(ERROR_INVALID_PARAMETER);
  SetDevice* device = FindDevice(set, data);
  if (!device) return FALSE;
  device->driversBuilt = true;
  // The flag is read now, so changing it later has no effect until the list is built again. A
  // rebuild replaces the list, and older driver records then refer to positions in the new one.
  // Both driver types give the same list.
  device->drivers = (device->flagsEx & DI_FLAGSEX_INSTALLEDDRIVER) ? device->node.installed
                                                                   : device->node.drivers;
  return TRUE;
}

BOOL SetupDiEnumDriverInfoW(HDEVINFO handle, SP_DEVINFO_DATA* data, uint32_t driverType,
                            uint32_t index, SP_DRVINFO_DATA_V2_W* driver) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  SetDevice* device = FindDevice(set, data);
  if (!device) return FALSE;
  if (!driver) return Fail(ERROR_INVALID_PARAMETER);
  if (driver->cbSize != sizeof(SP_DRVINFO_DATA_V2_W)) return Fail(ERROR_INVALID_USER_BUFFER);
  // Only a built list has entries.
  if (!device->driversBuilt || index >= device->drivers.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const DeviceDriver& entry = device->drivers[index];
  // The caller's type is echoed back without being compared with the one the list was built for.
  driver->DriverType = driverType;
  // Position plus one, which SetupDiGetDriverInfoDetailW uses to find the entry again.
  driver->Reserved = index + 1;
  PutFixed(driver->Description, 256, entry.description);
  PutFixed(driver->MfgName, 256, entry.manufacturer);
  PutFixed(driver->ProviderName, 256, entry.provider);
  driver->DriverDate = FILETIME{};
  driver->DriverVersion = entry.version;
  return TRUE;
}

BOOL SetupDiGetDriverInfoDetailW(HDEVINFO handle, SP_DEVINFO_DATA* data,
                                 SP_DRVINFO_DATA_V2_W* driver, SP_DRVINFO_DETAIL_DATA_W* detail,
                                 uint32_t size, uint32_t* required) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  SetDevice* device = FindDevice(set, data);
  if (!device) return FALSE;
  if (!driver || driver->cbSize != sizeof(SP_DRVINFO_DATA_V2_W))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (!device->driversBuilt || driver->Reserved == 0 || driver->Reserved > device->drivers.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const DeviceDriver& entry = device->drivers[driver->Reserved - 1];
  // The hardware id is the device's first; no compatible ids follow it.
  const std::u16string hardwareId =
      Wide(device->node.hardwareIds.empty() ? std::string() : device->node.hardwareIds[0]);
  // The id overlaps the record's one-unit HardwareID, so the size counts from that field's offset,
  // 1576. An id of nine characters and its NUL adds 20 bytes, giving 1596.
  const uint32_t needed = uint32_t(offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) +
                                   hardwareId.size() * sizeof(char16_t));
  if (required) *required = needed;
  // A null record with size 0 is the size query; a null record with any other size is an invalid
  // buffer.
  if (!detail && size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!detail || size < sizeof(SP_DRVINFO_DETAIL_DATA_W) ||
      detail->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_W))
    return Fail(ERROR_INVALID_USER_BUFFER);
  detail->InfDate = FILETIME{};
  // Counted in units and including the NUL, so it points just past the hardware id.
  detail->CompatIDsOffset = uint32_t(hardwareId.size());
  detail->CompatIDsLength = 0;
  detail->Reserved = 0;
  PutFixed(detail->SectionName, 256, entry.section);
  PutFixed(detail->InfFileName, 260, entry.infFile);
  PutFixed(detail->DrvDescription, 256, entry.description);
  // The smallest accepted size, 1584, leaves room for (1584 - 1576) / 2 = 4 units: three
  // characters and the NUL. A longer id fails, but the fields above are already filled and the id
  // is left empty.
  const size_t room = (size - offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID)) / sizeof(char16_t);
  if (room < hardwareId.size()) {
    detail->HardwareID[0] = u'\0';
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  hardwareId.copy(detail->HardwareID, hardwareId.size());
  // A scripted failure after the record was filled.
  if (device->node.detailError) return Fail(device->node.detailError);
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, uint32_t index, SP_DEVINFO_DATA* data) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // Callers count index up from 0 until this error. Devices added by SetupDiOpenDeviceInfoW come
  // last.
  if (index >= set->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
  FillDevInfo(*set, index, data);
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA* data, const GUID* interfaceGuid,
                                 uint32_t index, SP_DEVICE_INTERFACE_DATA* interfaceData) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  if (!interfaceGuid || !interfaceData) return Fail(ERROR_INVALID_PARAMETER);
  if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return Fail(ERROR_INVALID_USER_BUFFER);
  const SetDevice* only = nullptr;
  // With a device record, only that device's interfaces are listed and counted.
  if (data && !(only = FindDevice(set, data))) return FALSE;
  uint32_t seen = 0;
  for (size_t d = 0; d < set->devices.size(); ++d) {
    const SetDevice& device = set->devices[d];
    if (only && &device != only) continue;
    for (size_t i = 0; i < device.node.interfaces.size(); ++i) {
      // seen advances only on a matching GUID, because the left test cuts the expression short.
      // The index runs across devices: if device 0 has two matches and device 1 has one, index 2
      // is device 1's.
      if (!SameGuid(device.node.interfaces[i].guid, *interfaceGuid) || seen++ != index) continue;
      interfaceData->InterfaceClassGuid = *interfaceGuid;
      interfaceData->Flags = SPINT_ACTIVE;
      // Packs device and interface positions, plus one so that zero means unfilled: d = 1 and i =
      // 2 give 65538 + 1 = 65539. i must stay below 65536 to fit its half.
      interfaceData->Reserved = (d << 16 | i) + 1;
      return TRUE;
    }
  }
  return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, uint32_t size,
                                      uint32_t* required, SP_DEVINFO_DATA* data) {
  DeviceInfoSet* set = FindSet(handle);
  if (!set) return FALSE;
  if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      interfaceData->Reserved == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  // Undoes that packing: 65539 - 1 = 65538 gives d = 1 and i = 2.
  const size_t d = (interfaceData->Reserved - 1) >> 16, i = (interfaceData->Reserved - 1) & 0xFFFF;
  if (d >= set->devices.size() || i >= set->devices[d].node.interfaces.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string path = Wide(set->devices[d].node.interfaces[i].path);
  const uint32_t needed = uint32_t(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                   path.size() * sizeof(char16_t));
  if (required) *required = needed;
  if (!detail)
    return Fail(size ? uint32_t(ERROR_INVALID_USER_BUFFER) : uint32_t(ERROR_INSUFFICIENT_BUFFER));
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
      detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The last check comes before the first write, so a failure leaves both output records
  // unchanged.
  if (data && data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  path.copy(detail->DevicePath, path.size());
  if (data) FillDevInfo(*set, d, data);
  return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO handle, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params) {
  SetDevice* device = ParamsDevice(handle, data, params);
  if (!device) return FALSE;
  *params = SP_DEVINSTALL_PARAMS_W{};
  // The reset above cleared cbSize too; restoring it lets the caller pass the record straight back
  // to the set call.
  params->cbSize = sizeof(SP_DEVINSTALL_PARAMS_W);
  params->Flags = device->flags;
  params->FlagsEx = device->flagsEx;
  return TRUE;
}

BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO handle, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params) {
  SetDevice* device = ParamsDevice(handle, data, params);
  if (!device) return FALSE;
  // Only the two flag words are kept; the record's other fields are ignored, and the get call
  // returns them as zero.
  device->flags = params->Flags;
  device->flagsEx = params->FlagsEx;
  return TRUE;
}

size_t LiveDeviceInfoSets() {
  Sets& sets = TheSets();
  std::lock_guard<std::mutex> lock(sets.mutex);
  return sets.live.size();
}

}  // namespace platform
