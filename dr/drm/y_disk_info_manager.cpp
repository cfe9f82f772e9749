/*
 * Carries disk layouts between the machine, the model and the XML document, where a "disk" element
 * holds its "partition" elements. Loading from the system fills the model, the output methods turn
 * the model into elements, and the XML loaders rebuild the same records from them. Writer and
 * reader share nothing but the attribute names and the style tests, so a change to one needs the
 * same change in the other. A YError in either XML direction is traced and passed on to the
 * caller.
 */
#include <cstring>
#include <memory>
#include <vector>

#include "dr/drm/xml_values.h"
#include "dr/drm/y_info_managers.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"

namespace TQ {
namespace DR {

using namespace XmlValues;

namespace {

const char kPrefix[] = "YDiskInfoManager:";

}  // namespace

void YDiskInfoManager::LoadFromSystem(YServerInfoContext& model) const {
  std::vector<YDisk> disks;
  YDisk::BuildDiskList(disks, 0);
  model.AddDisks(disks);
}

void YDiskInfoManager::OutputToXml(const YServerInfoContext& model,
                                   TiXmlElement* serverInfo) const {
  // Each disk is linked as soon as it is complete, so when a later one fails the earlier ones are
  // already in the document and the caller must discard it.
  try {
    for (uint32_t i = 0; i < model.GetDiskCount(); ++i) {
      const YDisk disk = model.GetDisk(i);
      const YDisk::_tagDISK_INFO info = disk.GetDiskInfo();
      // The unique_ptr frees the half-built element if a setter or the partition output throws.
      auto element = std::make_unique<TiXmlElement>("disk");
      SetNumber(*element, "index", info.index);
      SetNumber(*element, "style", info.style);
      SetNumber(*element, "cylinderCount", info.cylinderCount);
      SetNumber(*element, "tracksPerCylinder", info.tracksPerCylinder);
      SetNumber(*element, "bytesPerSector", info.bytesPerSector);
      SetNumber(*element, "size", info.size);
      SetNumber(*element, "busType", info.busType);
      SetText(*element, "vendor", info.vendor);
      SetText(*element, "product", info.product);
      SetText(*element, "revision", info.revision);
      SetText(*element, "serial", info.serial);
      SetFlag(*element, "isFixed", info.isFixed);
      SetFlag(*element, "isSuperFloppy", info.isSuperFloppy);
      // Every style but 0 is written with a GUID, and LoadFromXml makes the same test, so a disk
      // of style 2 also finds its "gptId" again.
      if (info.style != 0)
        SetGuid(*element, "gptId", info.gptId);
      else
        SetNumber(*element, "mbrSignature", info.mbrSignature);
      OutputDiskPartitionsToXml(disk, element.get());
      // LinkEndChild makes the parent the owner, which deletes the element with itself, hence the
      // release.
      serverInfo->LinkEndChild(element.release());
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to output disk info to xml ", error);
    throw;
  }
}

void YDiskInfoManager::OutputDiskPartitionsToXml(const YDisk& disk, TiXmlElement* parent) const {
  std::vector<YDisk::_tagPART_INFO> partitions;
  disk.GetPartitions(partitions);
  for (const YDisk::_tagPART_INFO& partition : partitions) {
    auto element = std::make_unique<TiXmlElement>("partition");
    SetNumber(*element, "index", partition.index);
    SetNumber(*element, "style", partition.style);
    SetNumber(*element, "length", partition.length);
    SetNumber(*element, "offset", partition.offset);
    // The partition's own style decides here, while the reader goes by the disk's. The two must
    // agree for the element to load back, as the reader would otherwise ask for attributes that
    // were not written. A style other than 0 and 1 gets just the four common attributes.
    if (partition.style == 0) {
      SetNumber(*element, "hiddenSectors", partition.mbr.hiddenSectors);
      SetNumber(*element, "bootIndicator", partition.mbr.bootIndicator);
      // Widened to 64 bits by the call, so the byte 7 is written as the number "7" and not as a
      // character.
      SetNumber(*element, "type", partition.mbr.type);
    } else if (partition.style == 1) {
      SetGuid(*element, "type", partition.gpt.type);
      SetGuid(*element, "id", partition.gpt.id);
      SetNumber(*element, "attributes", partition.gpt.attributes);
      // A GPT name may fill all its 36 units with no terminator; the 37th unit stays zero and ends
      // the string.
      char16_t name[37] = {};
      std::memcpy(name, partition.gpt.name, sizeof partition.gpt.name);
      SetText(*element, "name", YString(name));
    }
    parent->LinkEndChild(element.release());
  }
}

void YDiskInfoManager::LoadFromXml(YServerInfoContext& model,
                                   const TiXmlElement* serverInfo) const {
  try {
    // A document without "disk" elements adds nothing to the model and is no error.
    for (const TiXmlElement* element = serverInfo->FirstChildElement("disk"); element;
         element = element->NextSiblingElement("disk")) {
      YDisk::_tagDISK_INFO info;
      info.index = GetUnsigned32(*element, "index");
      info.style = GetUnsigned32(*element, "style");
      info.cylinderCount = GetUnsigned64(*element, "cylinderCount");
      info.tracksPerCylinder = GetUnsigned32(*element, "tracksPerCylinder");
      info.bytesPerSector = GetUnsigned32(*element, "bytesPerSector");
      // The raw text is traced before the conversion, so the trace shows an unreadable size even
      // when the next call throws.
      const YString size = GetText(*element, "size");
      ClassTrace(DR_TRACE, kPrefix, "Server info disk size " + size);
      info.size = GetUnsigned64(*element, "size");
      ClassTrace(DR_TRACE, kPrefix, "Server info disk size " + YUtil::NumberToString(info.size));
      info.busType = GetUnsigned32(*element, "busType");
      info.vendor = GetText(*element, "vendor");
      info.product = GetText(*element, "product");
      info.revision = GetText(*element, "revision");
      info.serial = GetText(*element, "serial");
      info.isFixed = GetFlag(*element, "isFixed");
      info.isSuperFloppy = GetFlag(*element, "isSuperFloppy");
      if (info.style != 0)
        info.gptId = GetGuid(*element, "gptId");
      else
        info.mbrSignature = GetUnsigned32(*element, "mbrSignature");
      // The disk is built from the finished info first, because the partition loader asks it for
      // its style.
      YDisk disk(info);
      LoadDiskPartitionsFromXml(disk, element);
      // Added only after its partitions are read: a bad partition keeps its whole disk out of the
      // model, though disks read earlier stay in.
      model.AddDisk(disk);
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to load disk layouts ", error);
    throw;
  }
}

void YDiskInfoManager::LoadDiskPartitionsFromXml(YDisk& disk, const TiXmlElement* parent) const {
  // The disk's style picks the group, whatever a partition says of itself.
  const uint32_t diskStyle = disk.GetDiskInfo().style;
  for (const TiXmlElement* element = parent->FirstChildElement("partition"); element;
       element = element->NextSiblingElement("partition")) {
    YDisk::_tagPART_INFO partition;
    // Needed because not every field is set below: the name loop writes no terminator, and a disk
    // style other than 0 and 1 fills neither group.
    std::memset(&partition, 0, sizeof partition);
    partition.index = GetUnsigned32(*element, "index");
    partition.style = GetUnsigned32(*element, "style");
    partition.length = GetUnsigned64(*element, "length");
    partition.offset = GetUnsigned64(*element, "offset");
    if (diskStyle == 0) {
      partition.mbr.hiddenSectors = GetUnsigned32(*element, "hiddenSectors");
      partition.mbr.bootIndicator = GetUnsigned32(*element, "bootIndicator");
      partition.mbr.type = static_cast<uint8_t>(GetUnsigned32(*element, "type"));
    } else if (diskStyle == 1) {
      partition.gpt.type = GetGuid(*element, "type");
      partition.gpt.id = GetGuid(*element, "id");
      partition.gpt.attributes = GetUnsigned64(*element, "attributes");
      const YString name = GetText(*element, "name");
      const char16_t* wide = name;
      // Copies at most units 0 to 34, so unit 35, zeroed above, always ends the name. A missing
      // name leaves it empty.
      for (uint32_t i = 0; wide && wide[i] && i < 35; ++i) partition.gpt.name[i] = wide[i];
    }
    disk.AddPartition(partition);
  }
}

}  // namespace DR
}  // namespace TQ
