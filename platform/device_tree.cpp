/*
 * Builds the list of devices the emulated machine shows and answers lookups in it. ReadTree puts
 * the root and the storage controller first, then one node per disk image, then the devices of
 * devices.ini, and only then links parents, because a section may name a parent that comes later.
 * DeviceTree keeps the result as a shared snapshot until RescanDevices drops it. The snapshot and
 * the node numbers share one mutex, which is not recursive, so ReadTree and its helpers must not
 * call DeviceTree.
 */
#include "platform/device_tree.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/disk_images.h"
#include "platform/guid_text.h"
#include "platform/machine.h"

namespace platform {

const GUID kDiskInterfaceGuid = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
const GUID kDiskDriveClassGuid = {
    0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

namespace {

const GUID kScsiAdapterClassGuid = {
    0x4d36e97b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const char kRootId[] = "HTREE\\ROOT\\0";
const char kControllerId[] = "ROOT\\SCSIADAPTER\\0000";

struct TreeState {
  std::mutex mutex;
  // Null before the first read and after a rescan. A caller that keeps the pointer keeps its old
  // snapshot alive.
  std::shared_ptr<const std::vector<DeviceNode>> tree;
  // Node numbers by upper-case instance id, never reused.
  std::map<std::string, uint32_t> numbers;
  // Starts at 1 because a parent of 0 marks the root.
  uint32_t nextNumber = 1;
};

// Allocated once and not freed, so it still exists while static objects are destroyed at exit.
TreeState& State() {
  static TreeState* state = new TreeState;
  return *state;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Parts are trimmed and empty ones kept, so fields stay in their places: "a||b" gives three parts,
// and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(Trim(text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// emplace leaves a known id as it is, so the old number comes back and the counter moves for new
// ids only. The caller holds the state's mutex.
uint32_t NodeNumber(TreeState& state, const std::string& instanceId) {
  auto found = state.numbers.emplace(Upper(instanceId), state.nextNumber);
  if (found.second) ++state.nextNumber;
  return found.first->second;
}

// "VEN_x" parts of an instance id: upper case, blanks and separators as "_".
std::string IdPart(const std::string& text, const char* fallback) {
  std::string part = Upper(Trim(text));
  for (char& c : part)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  return part.empty() ? fallback : part;
}

// For example ROOT\SCSIADAPTER\0000 becomes \\?\root#scsiadapter#0000, followed by # and the GUID
// text.
std::string InterfacePath(const std::string& instanceId, const GUID& guid) {
  std::string path = "\\\\?\\";
  for (char c : instanceId)
    path += c == '\\' ? '#' : char(std::tolower(static_cast<unsigned char>(c)));
  return path + "#" + GuidText(guid);
}

// "6.1.7600.16385" becomes 0x000600011DB04001. Missing parts count as 0, parts after the fourth
// are ignored, and a larger part keeps its low 16 bits.
uint64_t Version(const std::string& text) {
  uint64_t version = 0;
  std::vector<std::string> parts = Split(text, '.');
  for (size_t i = 0; i < 4; ++i) {
    uint64_t part = i < parts.size() ? std::strtoul(parts[i].c_str(), nullptr, 10) : 0;
    version |= (part & 0xFFFF) << (48 - 16 * i);
  }
  return version;
}

DeviceNode DiskNode(TreeState& state, const DiskImage& disk, uint32_t controller) {
  DeviceNode node{};
  // Blank vendor and product texts still give a usable id: disk 0 on a bus other than 7 is then
  // SCSI\DISK&VEN_KT&PROD_DISK\0. The disk number at the end tells disks of one model apart.
  const std::string vendor = IdPart(disk.vendor, "KT"), product = IdPart(disk.product, "DISK");
  const std::string enumerator = disk.busType == 7 ? "USBSTOR" : "SCSI";
  node.instanceId =
      enumerator + "\\DISK&VEN_" + vendor + "&PROD_" + product + "\\" + std::to_string(disk.number);
  node.devInst = NodeNumber(state, node.instanceId);
  node.parent = controller;
  node.classGuid = kDiskDriveClassGuid;
  node.className = "DiskDrive";
  node.description = "Disk drive";
  node.manufacturer = "(Standard disk drives)";
  node.friendlyName = Trim(Trim(disk.vendor) + " " + Trim(disk.product));
  node.service = "disk";
  node.hardwareIds = {enumerator + "\\Disk" + vendor + "_" + product, "GenDisk"};
  char key[16];
  std::snprintf(key, sizeof key, "\\%04u", disk.number);
  node.driverKey = GuidText(kDiskDriveClassGuid) + key;
  node.interfaces.push_back(
      {kDiskInterfaceGuid, InterfacePath(node.instanceId, kDiskInterfaceGuid)});
  node.drivers.push_back({"Disk drive", "(Standard disk drives)", "Microsoft", "disk.inf",
                          "disk_install", Version("6.1.7600.16385")});
  node.diskNumber = int32_t(disk.number);
  return node;
}

// Sets one key of a devices.ini device; unknown keys are ignored.
void ApplyKey(DeviceNode* node, std::string* parent, const std::string& key,
              const std::string& value) {
  if (strcasecmp(key.c_str(), "id") == 0) {
    node->instanceId = value;
  } else if (strcasecmp(key.c_str(), "classGuid") == 0) {
    ParseGuid(value, &node->classGuid);
  } else if (strcasecmp(key.c_str(), "class") == 0) {
    node->className = value;
  } else if (strcasecmp(key.c_str(), "description") == 0) {
    node->description = value;
  } else if (strcasecmp(key.c_str(), "manufacturer") == 0) {
    node->manufacturer = value;
  } else if (strcasecmp(key.c_str(), "friendlyName") == 0) {
    node->friendlyName = value;
  } else if (strcasecmp(key.c_str(), "service") == 0) {
    node->service = value;
  } else if (strcasecmp(key.c_str(), "hardwareIds") == 0) {
    // Repeated hardwareIds, interfaces and driver lines add to their lists, while a repeated plain
    // text key replaces the earlier value.
    for (const std::string& id : Split(value, ','))
      if (!id.empty()) node->hardwareIds.push_back(id);
  } else if (strcasecmp(key.c_str(), "parent") == 0) {
    *parent = value;
  } else if (strcasecmp(key.c_str(), "driverKey") == 0) {
    node->driverKey = value;  // the class GUID is put in front once the section is read
  } else if (strcasecmp(key.c_str(), "interfaces") == 0) {
    // The path stays empty here because the id line may come later in the section; ReadTree fills
    // it in.
    for (const std::string& text : Split(value, ',')) {
      GUID guid;
      if (ParseGuid(text, &guid)) node->interfaces.push_back({guid, std::string()});
    }
  } else if (strcasecmp(key.c_str(), "driver") == 0 ||
             strcasecmp(key.c_str(), "installedDriver") == 0) {
    std::vector<std::string> parts = Split(value, '|');
    // Missing fields become empty and extra ones are dropped, so the six reads below stay in
    // range.
    parts.resize(6);
    const DeviceDriver driver{parts[0], parts[1], parts[2], parts[3], parts[4], Version(parts[5])};
    // Each driver line adds an entry; installedDriver replaces the one before, and an empty value
    // clears it.
    if (strcasecmp(key.c_str(), "driver") == 0)
      node->drivers.push_back(driver);
    else
      node->installed.assign(value.empty() ? 0 : 1, driver);
  } else if (strcasecmp(key.c_str(), "detailError") == 0) {
    // Base 0 takes decimal, hex with 0x and octal with a leading 0.
    node->detailError = uint32_t(std::strtoul(value.c_str(), nullptr, 0));
  }
}

struct IniDevice {
  DeviceNode node;
  std::string parent;
};

// Without the file the stream fails at the first line and the list stays empty, which leaves just
// the built-in devices.
std::vector<IniDevice> ReadDevicesIni() {
  std::vector<IniDevice> devices;
  std::ifstream in(MachineRoot() + "/devices.ini");
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // The name in the brackets is not kept; a section's identity is its id key.
      devices.emplace_back();
      devices.back().node.diskNumber = -1;
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them. Keys before the first
    // section are skipped.
    size_t eq = line.find('=');
    if (eq == std::string::npos || devices.empty()) continue;
    ApplyKey(&devices.back().node, &devices.back().parent, Trim(line.substr(0, eq)),
             Trim(line.substr(eq + 1)));
  }
  return devices;
}

std::shared_ptr<const std::vector<DeviceNode>> ReadTree(TreeState& state) {
  auto tree = std::make_shared<std::vector<DeviceNode>>();
  DeviceNode root{};
  root.instanceId = kRootId;
  root.devInst = NodeNumber(state, kRootId);
  root.description = "Root";
  root.diskNumber = -1;
  tree->push_back(root);

  DeviceNode controller{};
  controller.instanceId = kControllerId;
  controller.devInst = NodeNumber(state, kControllerId);
  controller.parent = root.devInst;
  controller.classGuid = kScsiAdapterClassGuid;
  controller.className = "SCSIAdapter";
  controller.description = "Storage controller";
  controller.driverKey = GuidText(kScsiAdapterClassGuid) + "\\0000";
  controller.diskNumber = -1;
  tree->push_back(controller);
  for (const DiskImage& disk : DiskImages())
    tree->push_back(DiskNode(state, disk, controller.devInst));

  std::vector<IniDevice> devices = ReadDevicesIni();
  // Upper-case ids taken so far. A section without an id, or with one used by a built-in node or
  // an earlier section, is dropped below.
  std::map<std::string, uint32_t> byId;
  for (const DeviceNode& node : *tree) byId[Upper(node.instanceId)] = node.devInst;
  // Points into devices, which must not grow or shrink from here on.
  std::vector<IniDevice*> kept;
  for (IniDevice& device : devices) {
    DeviceNode& node = device.node;
    if (node.instanceId.empty() || byId.count(Upper(node.instanceId))) continue;
    node.devInst = NodeNumber(state, node.instanceId);
    byId[Upper(node.instanceId)] = node.devInst;
    kept.push_back(&device);
  }
  // Parents once every id is known; an unknown parent is the root.
  for (IniDevice* device : kept) {
    DeviceNode& node = device->node;
    auto parent = byId.find(Upper(device->parent));
    // A device that names itself goes to the root as well. Without a parent key the lookup is for
    // an empty id, which is never in the map.
    node.parent =
        parent != byId.end() && parent->second != node.devInst ? parent->second : root.devInst;
    // Done here because classGuid may follow driverKey in the section.
    if (!node.driverKey.empty()) node.driverKey = GuidText(node.classGuid) + "\\" + node.driverKey;
    for (DeviceNode::Interface& item : node.interfaces)
      item.path = InterfacePath(node.instanceId, item.guid);
    tree->push_back(node);
  }
  // Parents that lead round in a circle hang from the root instead, so
  // that a walk up always ends.
  std::map<uint32_t, DeviceNode*> byNumber;
  // Pointers into the vector are taken once it is complete, since another push_back could move the
  // nodes.
  for (DeviceNode& node : *tree) byNumber[node.devInst] = &node;
  for (DeviceNode& node : *tree) {
    // If A and B name each other, A's walk is still not at the root after more steps than there
    // are nodes, so A moves to the root; B then reaches the root through A and keeps its parent.
    // Each parent set above is a node of this tree, so byNumber has an entry for it.
    uint32_t at = node.parent;
    size_t steps = 0;
    while (at != 0 && at != root.devInst && steps++ <= tree->size()) at = byNumber[at]->parent;
    if (at != 0 && at != root.devInst) node.parent = root.devInst;
  }
  return tree;
}

}  // namespace

std::shared_ptr<const std::vector<DeviceNode>> DeviceTree() {
  TreeState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Read under the lock, so threads that arrive together share one read.
  if (!state.tree) state.tree = ReadTree(state);
  return state.tree;
}

bool FindDeviceNode(uint32_t devInst, DeviceNode* node) {
  for (const DeviceNode& candidate : *DeviceTree()) {
    if (candidate.devInst != devInst) continue;
    *node = candidate;
    return true;
  }
  return false;
}

// Only drops the snapshot; the next DeviceTree call does the reading. The number map stays, so
// known ids get their old node numbers back.
void RescanDevices() {
  TreeState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.tree.reset();
}

bool DiskOfInterfacePath(const std::string& path, uint32_t* disk) {
  const std::string suffix = "#" + GuidText(kDiskInterfaceGuid);
  // The length test leaves room for the prefix, the suffix and at least one character between
  // them, so the two cannot overlap and the suffix pointer stays inside the path.
  if (path.size() <= suffix.size() + 4 || path.compare(0, 4, "\\\\?\\") != 0 ||
      strcasecmp(path.c_str() + path.size() - suffix.size(), suffix.c_str()) != 0)
    return false;
  for (const DeviceNode& node : *DeviceTree()) {
    // A devices.ini device may list the disk interface too, but it has no image behind it and its
    // number is -1.
    if (node.diskNumber < 0) continue;
    for (const DeviceNode::Interface& item : node.interfaces) {
      if (strcasecmp(item.path.c_str(), path.c_str()) != 0) continue;
      *disk = uint32_t(node.diskNumber);
      return true;
    }
  }
  return false;
}

}  // namespace platform
