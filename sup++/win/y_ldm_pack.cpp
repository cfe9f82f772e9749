/*
 * Implements a pack as a plain value. Both record constructors end in the Initialize that takes a
 * _tagPACK_INFO, which stores the record and marks the object initialized, while disks are
 * appended separately afterwards. Listing the machine's packs is left to the Virtual Disk Service
 * wrapper of the process-global object.
 */
#include "sup++/win/y_ldm_pack.h"

#include <cstring>
#include <string>

#include "platform/utf16_text.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_vds_api.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

YLdmPack::YLdmPack() : YBase("YLdmPack", true) { InitializeVariables(); }

YLdmPack::YLdmPack(const _tagPACK_INFO& info) : YBase("YLdmPack", true) { Initialize(info); }

YLdmPack::YLdmPack(const platform::VDS_PACK_PROP& properties) : YBase("YLdmPack", true) {
  Initialize(properties);
}

YLdmPack::YLdmPack(const YLdmPack& other) : YBase(other) { CopyData(other); }

YLdmPack& YLdmPack::operator=(const YLdmPack& other) {
  if (this != &other) CopyData(other);
  return *this;
}

YLdmPack::~YLdmPack() {}

void YLdmPack::InitializeVariables() { m_initialized = false; }

// The copy constructor and the assignment both rely on this, so a new data member has to be added
// here as well.
void YLdmPack::CopyData(const YLdmPack& other) {
  m_disks = other.m_disks;
  m_info = other.m_info;
  m_initialized = other.m_initialized;
}

void YLdmPack::Initialize(const _tagPACK_INFO& info) {
  m_info = info;
  m_initialized = true;
}

void YLdmPack::Initialize(const platform::VDS_PACK_PROP& properties) {
  _tagPACK_INFO info;
  info.id = properties.id;
  std::string name;
  if (properties.pwszName) platform::Utf16ToUtf8Text(properties.pwszName, &name);
  info.name = YString(std::move(name));
  info.flags = properties.ulFlags;
  Initialize(info);
}

YLdmPack::_tagPACK_INFO YLdmPack::GetPackInfo() const { return m_info; }

uint32_t YLdmPack::GetDiskCount() const { return static_cast<uint32_t>(m_disks.size()); }

uint32_t YLdmPack::GetDisk(uint32_t i) const {
  // With two disks, index 1 returns the second and index 2 raises.
  if (i >= m_disks.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, "sup++\\win\\YLdmPack",
           "TQ::YLdmPack::GetDisk");
  return m_disks[i];
}

void YLdmPack::AddDisk(uint32_t diskNumber) { m_disks.push_back(diskNumber); }

void YLdmPack::AddDisks(const std::vector<uint32_t>& diskNumbers) {
  m_disks.insert(m_disks.end(), diskNumbers.begin(), diskNumbers.end());
}

bool YLdmPack::operator==(const YLdmPack& other) const {
  // Packs holding disks {1, 2} and {3, 4} are equal here when id and name match.
  return std::memcmp(&m_info.id, &other.m_info.id, sizeof m_info.id) == 0 &&
         m_info.name == other.m_info.name && m_disks.size() == other.m_disks.size();
}

bool YLdmPack::operator!=(const YLdmPack& other) const { return !(*this == other); }

// Two different packs with three disks each are neither less than the other, so a sort leaves
// their order open and an ordered set would keep just one of them.
bool YLdmPack::operator<(const YLdmPack& other) const {
  return m_disks.size() < other.m_disks.size();
}

void YLdmPack::BuildLdmPackList(std::vector<YLdmPack>& list) {
  YGlobal* global = SvcGetGlobal();
  // Raised before the list is touched, so the caller's entries stay as they were.
  if (!global)
    YRaise(CRITICAL, SVC_NOT_SUPPORTED, 0, __LINE__, "sup++\\win\\YLdmPack",
           "TQ::YLdmPack::BuildLdmPackList");
  global->GetVdsApi().GetLdmPackList(list);
}

}  // namespace TQ
