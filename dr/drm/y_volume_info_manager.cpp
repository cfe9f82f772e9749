/*
 * Carries the description of a machine's volumes between the running system, the model and XML.
 * LoadFromSystem fills the model from Windows and keeps the fixed drives; OutputToXml turns the
 * model into "volume" elements, and LoadFromXml builds the same model again from them. In both XML
 * directions a volume is the outer level, with plexes, kernel paths and mount points as its
 * children and extents inside the plexes. The writers and readers share nothing but element and
 * attribute names, so a name changed on one side must change on the other.
 */
#include <memory>
#include <vector>

#include "dr/drm/xml_values.h"
#include "dr/drm/y_info_managers.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_vol_util.h"

namespace TQ {
namespace DR {

using namespace XmlValues;

namespace {

const char kPrefix[] = "YVolumeInfoManager:";
const char kMountPrefix[] = "YMountInfoManager:";
// The value of DRIVE_FIXED in the Windows API.
const uint32_t kDriveFixed = 3;

// The text in what has to bring its own leading blank: Count(" plexes from xml", 2) gives "Loaded
// 2 plexes from xml".
YString Count(const char* what, uint32_t count) {
  return "Loaded " + YUtil::NumberToString(count) + what;
}

}  // namespace

// A failed listing is not an error to the caller: the model then gets the fixed volumes found up
// to that point, possibly none.
void YVolumeInfoManager::LoadFromSystem(YServerInfoContext& model) const {
  std::vector<YVolume> volumes;
  try {
    YVolUtil::BuildVolumeList(volumes, 0xFFFFFFFF);
  } catch (const YError&) {
    // What was listed before the failure is still worth describing.
  }
  // This counts what was listed, before the drive type is looked at. With five volumes, one of
  // them a CD drive, the trace says 5 and four reach the model.
  ClassTrace(
      DR_TRACE, kPrefix,
      "Detected " + YUtil::NumberToString(static_cast<uint32_t>(volumes.size())) + " volumes");
  for (const YVolume& volume : volumes) {
    if (volume.GetDriveTypeW() != kDriveFixed) continue;
    const YString label = volume.GetLabel();
    ClassTrace(DR_TRACE, kPrefix,
               "Loaded volume from system " + (label.empty() ? YString("NO LABEL") : label) + " " +
                   volume.GetGuidPath());
    model.AddVolume(volume);
  }
}

// Appends to serverInfo and removes nothing from it. When a volume fails, those before it are
// already linked and stay there, while the unfinished element is freed with its unique_ptr and the
// error goes on to the caller.
void YVolumeInfoManager::OutputToXml(const YServerInfoContext& model,
                                     TiXmlElement* serverInfo) const {
  try {
    for (uint32_t i = 0; i < model.GetVolumeCount(); ++i) {
      const YVolume volume = model.GetVolume(i);
      const YVolumeCtx::_tagVOL_INFO info = volume.GetVolumeInfo();
      // Held by a unique_ptr until it is complete, because the getters and the helpers below can
      // throw.
      auto element = std::make_unique<TiXmlElement>("volume");
      SetText(*element, "guid", info.guid);
      SetText(*element, "fsType", info.fsType);
      SetText(*element, "label", info.label);
      SetNumber(*element, "clusterSize", info.clusterSize);
      SetNumber(*element, "driveType", info.driveType);
      SetNumber(*element, "volumeType", info.volumeType);
      SetFlag(*element, "systemVolume", info.systemVolume);
      SetFlag(*element, "bootVolume", info.bootVolume);
      SetFlag(*element, "compressed", info.compressed);
      OutputPlexesToXml(volume, element.get());
      OutputKernelPathsToXml(volume, element.get());
      m_mountManager.OutputToXml(volume, element.get());
      // TinyXML's LinkEndChild takes ownership of the node, so the pointer is released here and
      // the parent deletes the element later.
      serverInfo->LinkEndChild(element.release());
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to output volume info to xml ", error);
    throw;
  }
}

// Nests one level deeper than the volume's own attributes: a plex with two extents becomes one
// "plex" element holding two "extent" elements. Errors are not caught here but in OutputToXml,
// which traces them once.
void YVolumeInfoManager::OutputPlexesToXml(const YVolume& volume, TiXmlElement* parent) const {
  for (uint32_t i = 0; i < volume.GetPlexCount(); ++i) {
    const YVolumePlex plex = volume.GetPlex(i);
    auto element = std::make_unique<TiXmlElement>("plex");
    SetNumber(*element, "size", plex.GetSize());
    SetNumber(*element, "stripeSize", plex.GetStripeSize());
    OutputPlexExtentsToXml(plex, element.get());
    parent->LinkEndChild(element.release());
  }
}

// The index order of the extents is kept as document order, and LoadPlexExtentsFromXml adds them
// back in that order. RestoreBasicVolume relies on it when it takes extent 0.
void YVolumeInfoManager::OutputPlexExtentsToXml(const YVolumePlex& plex,
                                                TiXmlElement* parent) const {
  for (uint32_t i = 0; i < plex.GetExtentCount(); ++i) {
    const YVolumePlex::_tagEXTENT_INFO extent = plex.GetExtent(i);
    auto element = std::make_unique<TiXmlElement>("extent");
    SetNumber(*element, "diskIndex", extent.diskIndex);
    SetNumber(*element, "type", extent.type);
    SetNumber(*element, "offset", extent.offset);
    SetNumber(*element, "size", extent.size);
    parent->LinkEndChild(element.release());
  }
}

// These elements sit directly under the volume, beside its plexes and mount points. The loaders
// pick children by element name, so the order of the three kinds does not matter.
void YVolumeInfoManager::OutputKernelPathsToXml(const YVolume& volume, TiXmlElement* parent) const {
  for (uint32_t i = 0; i < volume.GetKernelPathCount(); ++i) {
    const YVolumeCtx::_tagKERNEL_PATH path = volume.GetKernelPath(i);
    auto element = std::make_unique<TiXmlElement>("kernelPath");
    SetText(*element, "symbolicName", path.symbolicName);
    SetText(*element, "deviceName", path.deviceName);
    SetText(*element, "identifier", path.identifier);
    parent->LinkEndChild(element.release());
  }
}

// Takes whatever drive type the XML gives; the filter for fixed drives is in LoadFromSystem and
// again in RestoreVolume. Without a "volume" child the model stays as it was. An error leaves the
// volumes added before it in the model. serverInfo must not be null.
void YVolumeInfoManager::LoadFromXml(YServerInfoContext& model,
                                     const TiXmlElement* serverInfo) const {
  try {
    for (const TiXmlElement* element = serverInfo->FirstChildElement("volume"); element;
         element = element->NextSiblingElement("volume")) {
      YVolumeCtx::_tagVOL_INFO info{};
      info.guid = GetText(*element, "guid");
      info.fsType = GetText(*element, "fsType");
      info.label = GetText(*element, "label");
      info.clusterSize = GetUnsigned32(*element, "clusterSize");
      info.driveType = GetUnsigned32(*element, "driveType");
      info.volumeType = GetUnsigned32(*element, "volumeType");
      info.systemVolume = GetFlag(*element, "systemVolume");
      info.bootVolume = GetFlag(*element, "bootVolume");
      info.compressed = GetFlag(*element, "compressed");
      // The plain attributes go in through the constructor, then the children are added one kind
      // at a time. AddVolume comes last, so the model is handed a volume that already has its
      // plexes, kernel paths and mount points.
      YVolume volume(info);
      LoadPlexesFromXml(volume, element);
      LoadKernelPathsFromXml(volume, element);
      m_mountManager.LoadFromXml(volume, element);
      ClassTrace(DR_TRACE, kPrefix, "Loaded volume from xml " + YString(volume));
      model.AddVolume(volume);
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to load volume info ", error);
    throw;
  }
}

void YVolumeInfoManager::LoadPlexesFromXml(YVolume& volume, const TiXmlElement* parent) const {
  for (const TiXmlElement* element = parent->FirstChildElement("plex"); element;
       element = element->NextSiblingElement("plex")) {
    YVolumePlex::_tagPLEX_INFO info{};
    // Sizes and offsets are read as 64-bit numbers because disks outgrow 32 bits: 1 TB is
    // 1099511627776 bytes, while 32 bits end at 4294967295.
    info.size = GetUnsigned64(*element, "size");
    info.stripeSize = GetUnsigned32(*element, "stripeSize");
    YVolumePlex plex(info);
    // The extents are put into the plex before the plex is added to the volume, the same
    // inside-out order as for the volume itself.
    LoadPlexExtentsFromXml(plex, element);
    volume.AddPlex(plex);
  }
  ClassTrace(DR_TRACE, kPrefix, Count(" plexes from xml", volume.GetPlexCount()));
}

void YVolumeInfoManager::LoadPlexExtentsFromXml(YVolumePlex& plex,
                                                const TiXmlElement* parent) const {
  for (const TiXmlElement* element = parent->FirstChildElement("extent"); element;
       element = element->NextSiblingElement("extent")) {
    YVolumePlex::_tagEXTENT_INFO extent{};
    extent.diskIndex = GetUnsigned32(*element, "diskIndex");
    extent.type = GetUnsigned32(*element, "type");
    extent.offset = GetUnsigned64(*element, "offset");
    extent.size = GetUnsigned64(*element, "size");
    plex.AddExtent(extent);
  }
  // A plex without extents has no extent list: its count throws (36).
  ClassTrace(DR_TRACE, kPrefix, Count(" extents from xml", plex.GetExtentCount()));
}

// A volume without "kernelPath" children passes through the loop untouched, and the trace below
// then reports the count the volume gives.
void YVolumeInfoManager::LoadKernelPathsFromXml(YVolume& volume, const TiXmlElement* parent) const {
  for (const TiXmlElement* element = parent->FirstChildElement("kernelPath"); element;
       element = element->NextSiblingElement("kernelPath")) {
    YVolumeCtx::_tagKERNEL_PATH path;
    path.symbolicName = GetText(*element, "symbolicName");
    path.deviceName = GetText(*element, "deviceName");
    path.identifier = GetText(*element, "identifier");
    volume.AddKernelPath(path);
  }
  ClassTrace(DR_TRACE, kPrefix, Count(" kernel paths from xml", volume.GetKernelPathCount()));
}

// In the pair, first is the mount path and second is its destination.
void YMountInfoManager::OutputToXml(const YVolume& volume, TiXmlElement* parent) const {
  for (uint32_t i = 0; i < volume.GetMountPathCount(); ++i) {
    const std::pair<YString, YString> mount = volume.GetMountPath(i);
    ClassTrace(DR_TRACE, kMountPrefix, "Found mount point " + mount.first);
    auto element = std::make_unique<TiXmlElement>("mountPoint");
    SetText(*element, "path", mount.first);
    SetText(*element, "destination", mount.second);
    parent->LinkEndChild(element.release());
  }
}

void YMountInfoManager::LoadFromXml(YVolume& volume, const TiXmlElement* parent) const {
  for (const TiXmlElement* element = parent->FirstChildElement("mountPoint"); element;
       element = element->NextSiblingElement("mountPoint")) {
    // Both values are strings, so the compiler would not notice them swapped: the pair has to be
    // made as (path, destination), the order in which OutputToXml takes it apart.
    const YString destination = GetText(*element, "destination");
    const YString path = GetText(*element, "path");
    volume.AddMountPath(std::make_pair(path, destination));
  }
}

}  // namespace DR
}  // namespace TQ
