/*
 * Holds a plex's record and extents and guards their getters with two separate flags: SetPlexInfo
 * opens the size getters, AddExtent the extent getters, and a getter called earlier raises.
 * Construction and copying go through InitializeVariables and CopyData, so a new field belongs in
 * both.
 */
#include "sup++/win/y_volume_plex.h"

#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YVolumePlex";

}  // namespace

YVolumePlex::YVolumePlex() : YBase("YVolumePlex", true) { InitializeVariables(); }

YVolumePlex::YVolumePlex(const _tagPLEX_INFO& info) : YBase("YVolumePlex", true) {
  InitializeVariables();
  SetPlexInfo(info);
}

YVolumePlex::YVolumePlex(const YVolumePlex& other) : YBase(other) { CopyData(other); }

YVolumePlex& YVolumePlex::operator=(const YVolumePlex& other) {
  if (this != &other) CopyData(other);
  return *this;
}

void YVolumePlex::InitializeVariables() {
  // Value initialisation zeroes the record, yet the getters refuse it until the flag is set.
  m_info = _tagPLEX_INFO();
  m_infoSet = false;
  m_extents.clear();
  m_extentsSet = false;
}

void YVolumePlex::CopyData(const YVolumePlex& other) {
  m_info = other.m_info;
  m_infoSet = other.m_infoSet;
  m_extents = other.m_extents;
  m_extentsSet = other.m_extentsSet;
}

// Replaces any earlier record. The size is not checked against the extents, so the caller has to
// keep the two in step.
void YVolumePlex::SetPlexInfo(const _tagPLEX_INFO& info) {
  m_info = info;
  m_infoSet = true;
}

void YVolumePlex::AddExtent(const _tagEXTENT_INFO& extent) {
  m_extents.push_back(extent);
  m_extentsSet = true;
}

uint64_t YVolumePlex::GetSize() const {
  if (!m_infoSet)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolumePlex::GetSize");
  return m_info.size;
}

uint32_t YVolumePlex::GetStripeSize() const {
  if (!m_infoSet)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolumePlex::GetStripeSize");
  return m_info.stripeSize;
}

uint32_t YVolumePlex::GetExtentCount() const {
  // An empty plex raises instead of answering 0, so the count cannot serve as a test for
  // emptiness.
  if (!m_extentsSet)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolumePlex::GetExtentCount");
  return static_cast<uint32_t>(m_extents.size());
}

YVolumePlex::_tagEXTENT_INFO YVolumePlex::GetExtent(uint32_t index) const {
  // Past the count is refused too: the list has nothing there to copy.
  if (!m_extentsSet || index >= m_extents.size())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kFile, "TQ::YVolumePlex::GetExtent");
  return m_extents[index];
}

}  // namespace TQ
