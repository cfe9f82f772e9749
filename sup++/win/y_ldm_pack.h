// One pack of dynamic (LDM) disks as the Virtual Disk Service reports it:
// its id, name and flags and the Windows numbers of its member disks, in the
// order they were added. A value type; not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "platform/vds.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YLdmPack : public YBase {
 public:
#pragma pack(push, 1)
  struct _tagPACK_INFO {
    GUID id;
    YString name;  // empty when the service gives none
    uint32_t flags;

    _tagPACK_INFO() : id(), flags(0) {}
  };
#pragma pack(pop)

  YLdmPack();
  explicit YLdmPack(const _tagPACK_INFO& info);
  explicit YLdmPack(const platform::VDS_PACK_PROP& properties);
  YLdmPack(const YLdmPack& other);
  YLdmPack& operator=(const YLdmPack& other);
  ~YLdmPack() override;

  // The record; whether the pack is initialized is not asked.
  _tagPACK_INFO GetPackInfo() const;
  uint32_t GetDiskCount() const;
  // Throws (CRITICAL, 36) for an index past the count.
  uint32_t GetDisk(uint32_t i) const;
  void AddDisk(uint32_t diskNumber);
  void AddDisks(const std::vector<uint32_t>& diskNumbers);

  // Equal ids, names (with case) and member counts; the member numbers are
  // not compared.
  bool operator==(const YLdmPack& other) const;
  bool operator!=(const YLdmPack& other) const;
  // Fewer member disks.
  bool operator<(const YLdmPack& other) const;

  // Appends the machine's online dynamic packs with their member disks
  // (the process-wide Virtual Disk Service client); its errors pass on.
  static void BuildLdmPackList(std::vector<YLdmPack>& list);

 private:
  void Initialize(const _tagPACK_INFO& info);
  void Initialize(const platform::VDS_PACK_PROP& properties);
  void InitializeVariables();
  void CopyData(const YLdmPack& other);

  std::vector<uint32_t> m_disks;
  _tagPACK_INFO m_info;
  bool m_initialized = false;
};

}  // namespace TQ
