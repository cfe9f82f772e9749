/*
 * Builds a snapshot of disks, volumes, packs and providers from the disk images, the volume table
 * and machine.ini, and answers service calls with results taken from a script. ReadVdsModel lists
 * disks first, then volumes, then dynamic packs and last the basic ones, because packs refer to
 * disks and volumes by index and a basic pack gets only a disk no dynamic pack has claimed.
 * VdsCall looks up the scripted result of a call and logs it, and that log in turn decides which
 * numbered call comes next. One mutex covers the id file and the call log.
 */
#include "platform/vds_model.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/disk_images.h"
#include "platform/guid_text.h"
#include "platform/machine.h"
#include "platform/partition_table.h"
#include "platform/vds.h"
#include "platform/vds_dynamic.h"
#include "platform/vds_volume_state.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

// Not recursive: Ids, AppendCall and CountCalls take no lock themselves and rely on their caller
// to hold this one.
std::mutex g_mutex;  // the id and call files

// The keys stay in file order with duplicates kept, so each reader decides what a repeated key
// means: the script keeps the last, while a pack adds up its disks lines.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
};

// Blank text gives an empty string, which ReadSections uses to skip lines. Stripping \r lets files
// with CRLF line ends parse alike.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The sections [vds] and [pack:NAME] of machine.ini.
std::vector<Section> ReadSections() {
  std::vector<Section> sections;
  std::ifstream in(MachineRoot() + "/machine.ini");
  std::string line;
  // Points into sections, which may move when it grows, so it is taken anew after each push_back.
  // It is null inside a section of another kind, whose keys are then dropped.
  Section* current = nullptr;
  while (std::getline(in, line)) {
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    if (trimmed[0] == '[') {
      // For "[pack:Data]" the bracket is at 10, so 9 characters from 1 on give "pack:Data".
      // Without a closing bracket the rest of the line is the name.
      std::string name = Trim(trimmed.substr(1, trimmed.find(']') - 1));
      current = nullptr;
      if (strcasecmp(name.c_str(), "vds") == 0 || StartsWithNoCase(name, "pack:")) {
        sections.push_back(Section{name, {}});
        current = &sections.back();
      }
      continue;
    }
    // Only the first '=' splits the line, so a value may hold more of them. A line without one is
    // ignored.
    size_t eq = trimmed.find('=');
    if (current && eq != std::string::npos)
      current->keys.emplace_back(Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1)));
  }
  return sections;
}

}  // namespace

// Several [vds] sections merge, a later key replacing an earlier one. Names are lowered here, so
// each lookup must use lower case ("fail.disk.getproperties"); values keep their case.
VdsScript ReadVdsScript() {
  VdsScript script;
  for (const Section& section : ReadSections()) {
    if (strcasecmp(section.name.c_str(), "vds") != 0) continue;
    for (const auto& key : section.keys) {
      std::string name = key.first;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      script[name] = key.second;
    }
  }
  return script;
}

namespace {

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so "010" is 8. Trailing
// characters, as in "12x", give the fallback instead of 12.
uint32_t Number(const std::string& text, uint32_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  return *end == 0 ? static_cast<uint32_t>(value) : fallback;
}

// Empty items are dropped: "3,,4 " gives "3" and "4". The last item ends at the text's size, which
// sets start one past it and ends the loop.
std::vector<std::string> List(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = Trim(text.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The ids of the keys ("disk0", "pack:Data"), made at first use and kept in
// "vds.ids"; one read and at most one write per model.
class Ids {
 public:
  // A line without '=' or with a GUID that does not parse is skipped, so Get makes a new id for
  // its key.
  Ids() : path_(MachineRoot() + "/vds.ids") {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      GUID guid;
      if (eq != std::string::npos && ParseGuid(Trim(line.substr(eq + 1)), &guid))
        ids_[Lower(Trim(line.substr(0, eq)))] = guid;
    }
  }
  ~Ids() {
    // Under a provisional root nothing is written, and ids made for this model are gone with it.
    if (!changed_ || MachineRootIsProvisional()) return;
    const std::string temporary = path_ + ".new";
    {
      // The inner block closes the stream before the rename, so that the new file's buffered lines
      // are flushed by then.
      std::ofstream out(temporary, std::ios::trunc);
      for (const auto& id : ids_)
        out << id.first << "=" << GuidText(id.second, GuidCase::kUpper) << "\n";
      if (!out) return;
    }
    // The rename replaces the old file in one step, so a reader finds either the old list or the
    // new one, not a half-written file.
    std::rename(temporary.c_str(), path_.c_str());
  }

  // Keys are compared in lower case, so "pack:Data" and "pack:data" share one id. A new id sets
  // changed_, which is what makes the destructor write.
  GUID Get(const std::string& key) {
    auto found = ids_.find(Lower(key));
    if (found != ids_.end()) return found->second;
    GUID guid{};
    CoCreateGuid(&guid);
    ids_[Lower(key)] = guid;
    changed_ = true;
    return guid;
  }

 private:
  std::string path_;
  std::map<std::string, GUID> ids_;
  bool changed_ = false;
};

std::string CallsPath() { return MachineRoot() + "/vds.calls"; }

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(result));
  return text;
}

// Whether or not there are arguments, the method is followed by a space, which CountCalls relies
// on to find its end.
void AppendCall(const std::string& method, const std::string& arguments, HRESULT result) {
  if (MachineRootIsProvisional()) return;
  std::ofstream out(CallsPath(), std::ios::app);
  out << method << (arguments.empty() ? "" : " ") << arguments << " -> " << HresultText(result)
      << "\n";
}

// The character after the name must be a space, so that counting "Disk.Get" does not take in
// "Disk.GetProperties". A log that does not exist counts as zero.
size_t CountCalls(const std::string& method) {
  std::ifstream in(CallsPath());
  std::string line;
  size_t count = 0;
  while (std::getline(in, line))
    if (line.compare(0, method.size(), method) == 0 &&
        (line.size() == method.size() || line[method.size()] == ' '))
      ++count;
  return count;
}

// Whatever is neither MBR nor GPT becomes unknown, which ReadVdsModel later uses to put a disk
// outside dynamic packs among the unallocated ones.
uint32_t VdsStyle(uint32_t style) {
  return style == kStyleMbr ? VDS_PST_MBR : style == kStyleGpt ? VDS_PST_GPT : VDS_PST_UNKNOWN;
}

}  // namespace

std::shared_ptr<const VdsModel> ReadVdsModel() {
  auto model = std::make_shared<VdsModel>();
  model->script = ReadVdsScript();
  const VdsScript& script = model->script;
  // Leaves value as it was when the key is missing. Keys must be passed in lower case, as
  // ReadVdsScript stores them.
  auto scripted = [&](const std::string& key, std::string* value) {
    auto found = script.find(key);
    if (found == script.end()) return false;
    *value = found->second;
    return true;
  };

  std::lock_guard<std::mutex> lock(g_mutex);
  // Declared after the lock and so destroyed before it: the destructor writes vds.ids while the
  // mutex is still held. Swapping the two lines would move that write outside the lock.
  Ids ids;
  // Disk number to index in model->disks. The two differ once an image is missing: with disks 0
  // and 2 present, number 2 maps to index 1.
  std::map<uint32_t, size_t> byNumber;
  std::map<uint32_t, std::pair<DiskImage, PartitionTable>> images;
  std::map<uint32_t, std::map<uint32_t, uint64_t>> partitionLengths;  // disk -> partition
  std::map<uint32_t, std::map<uint32_t, uint64_t>> partitionOffsets;
  for (const DiskImage& image : DiskImages()) {
    // A disk whose image is gone is not there to report.
    if (access(image.path.c_str(), F_OK) != 0) continue;
    PartitionTable table;
    // A disk whose table cannot be read is still reported, as a raw one.
    if (ReadPartitionTable(image, &table) != 0) table.style = kStyleRaw;
    VdsDiskModel disk{};
    disk.number = image.number;
    // The id hangs on the disk number alone, so it survives changes to the image's content.
    disk.id = ids.Get("disk" + std::to_string(image.number));
    disk.deviceType = FILE_DEVICE_DISK;
    disk.mediaType = image.removable ? RemovableMedia : FixedMedia;
    disk.hasDevicePath = true;
    disk.sectorSize = image.sectorSize;
    disk.sectorsPerTrack = image.sectorsPerTrack;
    disk.tracksPerCylinder = image.tracksPerCylinder;
    disk.size = image.size;
    disk.busType = image.busType;
    disk.style = VdsStyle(table.style);
    disk.signature = table.style == kStyleMbr ? table.signature : 0;
    if (table.style == kStyleGpt) std::memcpy(&disk.diskGuid, table.diskGuid, sizeof disk.diskGuid);
    const std::string prefix = "disk" + std::to_string(image.number) + ".";
    std::string value;
    // The value found so far is the fallback, so a script entry that is no number changes nothing.
    if (scripted(prefix + "devicetype", &value)) disk.deviceType = Number(value, disk.deviceType);
    if (scripted(prefix + "mediatype", &value)) disk.mediaType = Number(value, disk.mediaType);
    if (scripted(prefix + "devicepath", &value) && strcasecmp(value.c_str(), "none") == 0)
      disk.hasDevicePath = false;
    disk.extents = DiskExtents(image, table);
    // Kept for the dynamic disks, whose extents are worked out again once pack membership is
    // known.
    images[image.number] = std::make_pair(image, table);
    for (const PartitionEntry& entry : table.entries)
      if (entry.number) {
        partitionLengths[image.number][entry.number] = entry.length;
        partitionOffsets[image.number][entry.number] = entry.offset;
      }
    byNumber[image.number] = model->disks.size();
    model->disks.push_back(disk);
  }

  std::set<std::string> shadowCopies;
  std::string shadow;
  if (scripted("shadowcopy", &shadow))
    for (const std::string& key : List(shadow)) shadowCopies.insert(Lower(key));
  // volumeDisks and volumePacks run parallel to model->volumes, so all three must grow together,
  // once per volume. An empty pack name means that the volume's disks decide its pack.
  std::vector<std::vector<uint32_t>> volumeDisks;
  std::vector<std::string> volumePacks;
  // A disk that is not listed gets a zero GUID.
  auto diskId = [&](uint32_t number) {
    auto found = byNumber.find(number);
    return found == byNumber.end() ? GUID{} : model->disks[found->second].id;
  };
  const VolumeStates states = ReadVolumeStates();
  for (const MachineVolume& volume : MachineVolumes()) {
    if (!volume.OnDisks()) continue;  // a folder drive lies on no disk
    VdsVolumeModel model_volume{};
    ParseGuid(volume.guid, &model_volume.id);
    model_volume.key = volume.key;
    model_volume.guid = volume.guid;
    model_volume.number = volume.number;
    model_volume.type = volume.vdsType ? volume.vdsType : VDS_VT_SIMPLE;
    if (shadowCopies.count(Lower(volume.key))) model_volume.flags |= VDS_VF_SHADOW_COPY;
    if (VolumeStates::Holds(states.dismounted, volume.guid))
      model_volume.flags |= VDS_VF_PERMANENTLY_DISMOUNTED;
    if (VolumeStates::Holds(states.installable, volume.guid))
      model_volume.flags |= VDS_VF_INSTALLABLE;
    if (volume.extents.size() == 1) {
      const VolumeExtent& only = volume.extents[0];
      const auto& offsets = partitionOffsets[only.disk];
      auto found = offsets.find(only.partition);
      model_volume.onePartition = found != offsets.end();
      model_volume.disk = only.disk;
      model_volume.offset = model_volume.onePartition ? found->second : 0;
    }
    std::vector<uint32_t> disks;
    VdsPlexModel partitions{};
    for (const VolumeExtent& extent : volume.extents) {
      const uint64_t length = partitionLengths[extent.disk][extent.partition];
      model_volume.size += length;
      disks.push_back(extent.disk);
      partitions.extents.push_back(
          VdsPlexExtentModel{extent.disk, diskId(extent.disk),
                             partitionOffsets[extent.disk][extent.partition], length});
    }
    if (!volume.extents.empty()) {
      partitions.size = model_volume.size;
      model_volume.plexes.push_back(partitions);
    }
    // A plex's size is the sum of its extents, less one extent's share for parity: three extents
    // of 100 give 300 - 300 / 3 = 200.
    for (const VolumePlexLayout& layout : volume.plexes) {
      VdsPlexModel plex{};
      plex.stripeSize = volume.stripeSize;
      for (const VolumeByteExtent& e : layout.extents) {
        plex.extents.push_back(VdsPlexExtentModel{e.disk, diskId(e.disk), e.offset, e.size});
        plex.size += e.size;
        disks.push_back(e.disk);
      }
      // RAID-5 keeps one extent's worth of parity.
      if (model_volume.type == VDS_VT_PARITY && plex.extents.size() > 1)
        plex.size -= plex.size / plex.extents.size();
      // Only the first plex sets the volume's size, as further ones are copies of the same data:
      // two plexes of 100 make a volume of 100, not 200.
      if (model_volume.plexes.empty()) model_volume.size = plex.size;
      model_volume.plexes.push_back(plex);
    }
    // The id is keyed by the plex's position, so reordering a volume's plexes swaps their ids.
    for (size_t p = 0; p < model_volume.plexes.size(); ++p)
      model_volume.plexes[p].id = ids.Get("plex:" + volume.key + ":" + std::to_string(p));
    model->volumes.push_back(model_volume);
    volumeDisks.push_back(disks);
    volumePacks.push_back(volume.plexes.empty() ? std::string() : volume.pack);
  }
  // Needs pack->disks filled in first. A volume that names a pack joins by name alone, whatever
  // disks it lies on; another joins when one of its disks is a member, and the break keeps a
  // volume on two member disks from being added twice.
  auto addVolumes = [&](VdsPackModel* pack) {
    for (size_t v = 0; v < model->volumes.size(); ++v) {
      if (!volumePacks[v].empty()) {
        if (strcasecmp(volumePacks[v].c_str(), pack->name.c_str()) == 0) pack->volumes.push_back(v);
        continue;
      }
      for (uint32_t number : volumeDisks[v]) {
        auto found = byNumber.find(number);
        bool member = false;
        for (size_t d : pack->disks)
          member = member || (found != byNumber.end() && found->second == d);
        if (member) {
          pack->volumes.push_back(v);
          break;
        }
      }
    }
  };

  VdsProviderModel basic{
      kVdsBasicProviderId, "Microsoft Virtual Disk Service Basic Provider", 0, {}};
  VdsProviderModel dynamic{
      kVdsDynamicProviderId, "Microsoft Virtual Disk Service Dynamic Provider", VDS_PF_DYNAMIC, {}};
  // Shared by the machine.ini packs and the recorded ones below: the first pack to claim a disk
  // keeps it, and later claims are passed over.
  std::set<size_t> inDynamicPack;
  for (const Section& section : ReadSections()) {
    if (!StartsWithNoCase(section.name, "pack:")) continue;
    VdsPackModel pack{};
    // Cuts off the five characters of "pack:", leaving the name as written.
    pack.name = section.name.substr(5);
    pack.id = ids.Get("pack:" + pack.name);
    pack.status = VDS_PS_ONLINE;
    for (const auto& key : section.keys) {
      if (strcasecmp(key.first.c_str(), "disks") == 0) {
        for (const std::string& item : List(key.second)) {
          auto found = byNumber.find(Number(item, 0xFFFFFFFF));
          if (found != byNumber.end() && !inDynamicPack.count(found->second)) {
            pack.disks.push_back(found->second);
            inDynamicPack.insert(found->second);
          }
        }
      } else if (strcasecmp(key.first.c_str(), "status") == 0) {
        // Any value other than "offline" means online.
        pack.status =
            strcasecmp(key.second.c_str(), "offline") == 0 ? VDS_PS_OFFLINE : VDS_PS_ONLINE;
      } else if (strcasecmp(key.first.c_str(), "flags") == 0) {
        pack.flags = Number(key.second, 0);
      }
    }
    // Comes after the key loop, since a disks key may stand anywhere in the section.
    addVolumes(&pack);
    dynamic.packs.push_back(pack);
  }
  // Packs the dynamic provider made.
  // Packs the dynamic provider made, and disks it added to machine.ini's.
  for (const RecordedDynamicPack& recorded : RecordedDynamicPacks()) {
    // Looked up afresh for each record, because adding a pack may move the others and leave an
    // older pointer dangling.
    VdsPackModel* pack = nullptr;
    for (VdsPackModel& listed : dynamic.packs)
      if (std::memcmp(&listed.id, &recorded.id, sizeof recorded.id) == 0) pack = &listed;
    if (!pack) {
      dynamic.packs.push_back(VdsPackModel{});
      pack = &dynamic.packs.back();
      pack->id = recorded.id;
      // The name follows the pack's position among the dynamic packs: with two already listed, the
      // new one is "Dg2".
      pack->name = "Dg" + std::to_string(dynamic.packs.size() - 1);
      pack->status = VDS_PS_ONLINE;
    }
    for (uint32_t number : recorded.disks) {
      auto found = byNumber.find(number);
      if (found == byNumber.end() || inDynamicPack.count(found->second)) continue;
      pack->disks.push_back(found->second);
      inDynamicPack.insert(found->second);
    }
    // Disks added above may bring further volumes, so the list is rebuilt. Without the clear,
    // volumes found in the machine.ini pass would appear twice.
    pack->volumes.clear();
    addVolumes(pack);
  }
  // A dynamic disk's extents are its volumes' and its pack space's gaps.
  for (size_t d : inDynamicPack) {
    // Replaces the extents set from the partition table in the disk loop. It must wait until both
    // pack passes are over, when inDynamicPack is complete.
    VdsDiskModel& disk = model->disks[d];
    std::vector<VdsExtentModel> used;
    for (const VdsVolumeModel& volume : model->volumes)
      for (const VdsPlexModel& plex : volume.plexes)
        for (const VdsPlexExtentModel& e : plex.extents)
          if (e.disk == disk.number) used.push_back(VdsExtentModel{VDS_DET_DATA, e.offset, e.size});
    const auto& image = images[disk.number];
    disk.extents = DynamicDiskExtents(image.first, image.second, used);
  }
  for (size_t d = 0; d < model->disks.size(); ++d) {
    if (inDynamicPack.count(d)) continue;
    if (model->disks[d].style == VDS_PST_UNKNOWN) {
      model->unallocated.push_back(d);
      continue;
    }
    // The pack has no name, so addVolumes gives it no volume that names a pack.
    VdsPackModel pack{};
    pack.id = ids.Get("pack:disk" + std::to_string(model->disks[d].number));
    pack.status = VDS_PS_ONLINE;
    pack.disks.push_back(d);
    addVolumes(&pack);
    basic.packs.push_back(pack);
  }
  model->providers.push_back(basic);
  model->providers.push_back(dynamic);
  return model;
}

bool VdsServiceAbsent(const VdsScript& script) {
  auto found = script.find("service");
  return found != script.end() && strcasecmp(found->second.c_str(), "absent") == 0;
}

// The narrowest rule wins: first the one for the disk, then the one for this turn, then the one
// for the method.
HRESULT VdsCall(const VdsScript& script, const std::string& method, const std::string& arguments,
                uint32_t disk) {
  const std::string key = "fail." + Lower(method);
  HRESULT result = kComOk;
  // Reports whether the key exists, not whether it fails the call. So
  // "fail.Disk.GetProperties.disk1=0" lets disk 1 succeed while the general rule fails the others.
  // A value that is no number gives kComFail.
  auto rule = [&](const std::string& name) {
    auto found = script.find(name);
    if (found != script.end()) result = static_cast<HRESULT>(Number(found->second, kComFail));
    return found != script.end();
  };
  std::lock_guard<std::mutex> lock(g_mutex);
  bool found = disk != 0xFFFFFFFF && rule(key + ".disk" + std::to_string(disk));
  // Only a script of turns pays for counting the recorded calls.
  const std::string turns = key + ".call";
  // The map is sorted, so the first key not below "fail.<method>.call" begins with that text if
  // any key does.
  auto turn = script.lower_bound(turns);
  // The current call is not logged yet, hence the one added: with one line recorded, this is call
  // 2. Lines left in the log by earlier runs count too.
  if (!found && turn != script.end() && turn->first.compare(0, turns.size(), turns) == 0)
    found = rule(turns + std::to_string(CountCalls(method) + 1));
  if (!found) rule(key);
  AppendCall(method, arguments, result);
  return result;
}

// The line counts like one from VdsCall, so it moves on the turn that a ".callN" rule waits for.
void RecordVdsCall(const std::string& method, const std::string& arguments, HRESULT result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  AppendCall(method, arguments, result);
}

// Reads only the script it is given, so it needs no lock and logs nothing.
HRESULT VdsOperationResult(const VdsScript& script, const std::string& operation) {
  auto found = script.find("result." + Lower(operation));
  return found == script.end() ? kComOk : static_cast<HRESULT>(Number(found->second, kComFail));
}

// The lock keeps a line that another thread is appending from being read in part.
std::vector<std::string> VdsCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> calls;
  std::ifstream in(CallsPath());
  std::string line;
  while (std::getline(in, line)) calls.push_back(line);
  return calls;
}

}  // namespace platform
