/*
 * Wraps one catalog record by value: every constructor ends in a byte copy, and the plain getters
 * read that copy without asking the catalog. Only the path constructor and the path getters reach
 * the catalog, through YEntPath and the caller's view.
 */
#include "dtb++/client/y_ent_object.h"

#include <cstring>
#include <string>

#include "sup++/core/y_raise.h"
#include "sup/core/object_id.h"

namespace DTB {

namespace {

const char kSource[] = "dtb++\\client\\YEntObject";

}  // namespace

YEntObject::YEntObject(const _tagDTBOBJECT& record) : YBase("YEntObject", true) {
  memcpy(&m_record, &record, sizeof(m_record));
}

YEntObject::YEntObject(const YEntView& view, const YEntPath& path)
    : YEntObject(path.GetObject(view, true, 0)) {}

YEntObject::YEntObject(const YEntObject& other) : YEntObject(other.m_record) {}

YEntObject::~YEntObject() {}

YEntObject& YEntObject::operator=(const YEntObject& other) {
  memcpy(&m_record, &other.m_record, sizeof(m_record));
  return *this;
}

YObjId YEntObject::GetObjectId() const { return YObjId(m_record.objectId); }

YObjId YEntObject::GetParentObjectId() const { return YObjId(m_record.parentId); }

uint32_t YEntObject::GetOtherInfo(uint32_t i) const {
  if (i >= OTHER_INFO_WORDS)
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, kSource, "DTB::YEntObject::GetOtherInfo",
                   "Invalid offet for other info");
  return m_record.otherInfo[i];
}

TQ::YString YEntObject::GetName() const {
  // A name that fills its field has no terminator, so the read is bounded by the field size.
  return TQ::YString(std::string(m_record.name, strnlen(m_record.name, sizeof(m_record.name))));
}

YEntPath YEntObject::GetPath(const YEntView& view) const { return YEntPath(view, m_record, 0); }

TQ::YString YEntObject::GetDisplayPath(const YEntView& view) const {
  return GetPath(view).ConvertToDisplayPath(0, false);
}

bool YEntObject::operator<(const YEntObject& other) const {
  // Two copies of one object's record compare as equal even when their other fields differ, so a
  // std::set keeps one per object.
  return SvcCompareGuid(&m_record.objectId, &other.m_record.objectId) < 0;
}

}  // namespace DTB
