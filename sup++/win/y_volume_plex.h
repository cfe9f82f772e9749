// One plex (copy) of a volume: its size, stripe size and disk extents.
// A value type; the record and the extents each have a set flag that
// copies keep.
#pragma once

#include <cstdint>
#include <vector>

#include "sup++/core/y_base.h"

namespace TQ {

class YVolumePlex : public YBase {
 public:
#pragma pack(push, 1)
  struct _tagPLEX_INFO {
    uint64_t size;
    uint32_t stripeSize;  // 0 for a plex made of the volume's disk extents
  };
  struct _tagEXTENT_INFO {
    uint32_t diskIndex;
    uint32_t type;  // 0 when read from the volume's disk extents
    uint64_t offset;
    uint64_t size;
  };
#pragma pack(pop)

  YVolumePlex();
  explicit YVolumePlex(const _tagPLEX_INFO& info);
  YVolumePlex(const YVolumePlex& other);
  YVolumePlex& operator=(const YVolumePlex& other);
  ~YVolumePlex() override {}

  void SetPlexInfo(const _tagPLEX_INFO& info);
  void AddExtent(const _tagEXTENT_INFO& extent);
  // Throw (CRITICAL, 36) while the record is not set.
  uint64_t GetSize() const;
  uint32_t GetStripeSize() const;
  // Throw (CRITICAL, 36) while no extent was added, and GetExtent for an
  // index past the count.
  uint32_t GetExtentCount() const;
  _tagEXTENT_INFO GetExtent(uint32_t index) const;

 private:
  void InitializeVariables();
  void CopyData(const YVolumePlex& other);

  _tagPLEX_INFO m_info;
  bool m_infoSet;
  std::vector<_tagEXTENT_INFO> m_extents;
  bool m_extentsSet;
};

static_assert(sizeof(YVolumePlex::_tagPLEX_INFO) == 12, "plex record is packed");
static_assert(sizeof(YVolumePlex::_tagEXTENT_INFO) == 24, "extent record is packed");

}  // namespace TQ
