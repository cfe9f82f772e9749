/*
 * Moves dynamic-disk packs between the running system, the model and the server-info document.
 * LoadFromSystem fills the model, OutputToXml writes one ldmPack element for each pack with a disk
 * child for each member, and LoadFromXml turns those elements back into packs. A YError in either
 * XML direction is traced and passed on to the caller.
 */
#include <memory>
#include <vector>

#include "dr/drm/xml_values.h"
#include "dr/drm/y_info_managers.h"
#include "sup++/core/y_error.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_ldm_pack.h"
#include "sup++/win/y_win_guid.h"

namespace TQ {
namespace DR {

using namespace XmlValues;

namespace {

const char kPrefix[] = "YLdmInfoManager:";

}  // namespace

void YLdmInfoManager::LoadFromSystem(YServerInfoContext& model) const {
  std::vector<YLdmPack> packs;
  YLdmPack::BuildLdmPackList(packs);
  model.AddLdmPacks(packs);
}

void YLdmInfoManager::OutputToXml(const YServerInfoContext& model, TiXmlElement* serverInfo) const {
  try {
    for (uint32_t i = 0; i < model.GetLdmPackCount(); ++i) {
      const YLdmPack pack = model.GetLdmPack(i);
      const YLdmPack::_tagPACK_INFO info = pack.GetPackInfo();
      // The unique_ptr owns the element until LinkEndChild takes it over, so an exception while it
      // is being filled frees it. A half-built pack never reaches the document, but packs linked
      // earlier stay there.
      auto element = std::make_unique<TiXmlElement>("ldmPack");
      SetText(*element, "id", YWinUtil::YWinGuid(info.id).GetString());
      // Signed on purpose: readers take the negative text back to its bits.
      element->SetAttribute("flags", static_cast<int>(info.flags));
      SetText(*element, "name", info.name);
      for (uint32_t d = 0; d < pack.GetDiskCount(); ++d) {
        auto member = std::make_unique<TiXmlElement>("disk");
        SetNumber(*member, "index", pack.GetDisk(d));
        element->LinkEndChild(member.release());
      }
      serverInfo->LinkEndChild(element.release());
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to output ldm info to xml ", error);
    throw;
  }
}

void YLdmInfoManager::LoadFromXml(YServerInfoContext& model, const TiXmlElement* serverInfo) const {
  try {
    for (const TiXmlElement* element = serverInfo->FirstChildElement("ldmPack"); element;
         element = element->NextSiblingElement("ldmPack")) {
      YLdmPack::_tagPACK_INFO info;
      info.id = GetGuid(*element, "id");
      // The text may be negative here: flags 0x80000000 were written as -2147483648.
      info.flags = GetUnsigned32(*element, "flags");
      info.name = GetText(*element, "name");
      YLdmPack pack(info);
      for (const TiXmlElement* member = element->FirstChildElement("disk"); member;
           member = member->NextSiblingElement("disk"))
        pack.AddDisk(GetUnsigned32(*member, "index"));
      // Added only once its disks are read: an error within a pack leaves the model with the packs
      // before it and without this one.
      model.AddLdmPack(pack);
    }
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to load ldm info ", error);
    throw;
  }
}

}  // namespace DR
}  // namespace TQ
