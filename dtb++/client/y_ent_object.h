// The class layer's read-only copy of one catalog object record (its
// first 480 bytes: the fixed part and the name). A value: copies are
// independent and a shared instance may be read from several threads.
#pragma once

#include <cstdint>

#include "dtb++/client/y_ent_path.h"
#include "dtb/client/commands.h"

namespace DTB {

class YEntObject : public TQ::YBase {
 public:
  enum : uint32_t { OTHER_INFO_WORDS = 24 };

  explicit YEntObject(const _tagDTBOBJECT& record);
  // The object the path names (found when missing); the path's failures
  // pass through.
  YEntObject(const YEntView& view, const YEntPath& path);
  YEntObject(const YEntObject& other);
  ~YEntObject() override;

  YEntObject& operator=(const YEntObject& other);

  YObjId GetObjectId() const;
  YObjId GetParentObjectId() const;
  uint32_t GetClassId() const { return m_record.classId; }
  uint32_t GetSubClassId() const { return m_record.subClassId; }
  uint32_t GetFlags() const { return m_record.flags; }
  uint32_t GetDynamicFlags() const { return m_record.dynamicFlags; }
  uint64_t GetCreateTime() const { return m_record.createTime; }
  uint64_t GetModifyTime() const { return m_record.modifyTime; }
  uint64_t GetLoadedTime() const { return m_record.loadedTime; }
  uint64_t GetSize() const { return m_record.size; }
  // Word i below 24; else 36 (level 400).
  uint32_t GetOtherInfo(uint32_t i) const;
  TQ::YString GetName() const;
  const _tagDTBOBJECT& GetRecord() const { return m_record; }

  // The whole path, asked of the catalog.
  YEntPath GetPath(const YEntView& view) const;
  TQ::YString GetDisplayPath(const YEntView& view) const;

  // By object id, as SvcCompareGuid orders them.
  bool operator<(const YEntObject& other) const;

 private:
  // Aligned: the record is packed, its ids are read as words.
  alignas(8) _tagDTBOBJECT m_record;
};

}  // namespace DTB
