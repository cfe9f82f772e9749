/*
 * Holds a 16-byte id by value and hands comparison, null test, creation and text conversion to the
 * service and utility functions. The constructors from raw values or text give the base a fixed
 * tag, while copies go through the base's copy constructor. The derived object id adds a validity
 * check and replaces the order with one on a single word.
 */
#include "sup++/core/y_guid.h"

#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/util/util_guid.h"
#include "sup/core/object_id.h"
#include "dtb/object_id.h"

namespace TQ {

namespace {
constexpr char kTag[] = "YGuid";
}  // namespace

YGuid::YGuid() : YBase(kTag, true), m_value{} {}
YGuid::YGuid(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
    : YBase(kTag, true), m_value{{w0, w1, w2, w3}} {}
YGuid::YGuid(const _tagGuid* value) : YBase(kTag, true), m_value(*value) {}
YGuid::YGuid(const _tagGuid& value) : YBase(kTag, true), m_value(value) {}
YGuid::YGuid(const YGuid& other) : YBase(other), m_value(other.m_value) {}
YGuid::YGuid(const YGuid* other) : YBase(*other), m_value(other->m_value) {}

YGuid::YGuid(const YString& text) : YBase(kTag, true), m_value{} {
  // A null id afterwards may mean bad text or text that spells the null id; a caller that must
  // tell them apart has to call StringToGuid itself.
  try {
    m_value = YUtil::StringToGuid(text);
  } catch (const YError&) {
    // Text that is no id leaves the null id.
    m_value = _tagGuid{};
  }
}

YGuid::~YGuid() {}

YGuid& YGuid::operator=(const YGuid& other) {
  YBase::operator=(other);
  m_value = other.m_value;
  return *this;
}

YGuid& YGuid::operator=(const _tagGuid& value) {
  // Only the id changes; the base part is left alone, unlike in the assignment from another YGuid.
  m_value = value;
  return *this;
}

bool YGuid::operator==(const _tagGuid& other) const {
  return SvcCompareGuid(&m_value, &other) == 0;
}
bool YGuid::operator!=(const _tagGuid& other) const {
  return SvcCompareGuid(&m_value, &other) != 0;
}
bool YGuid::operator<(const YGuid& other) const {
  return SvcCompareGuid(&m_value, &other.m_value) < 0;
}

bool YGuid::IsNull() const { return SvcIsNullGuid(&m_value) != 0; }
void YGuid::Nullify() { m_value = _tagGuid{}; }
void YGuid::Create(uint32_t classValue, uint32_t value) {
  SvcNewGuidEx(classValue, value, &m_value);
}

YString YGuid::GetString() const { return YUtil::GuidToString(m_value); }

}  // namespace TQ

namespace DTB {

YObjId::~YObjId() {}

bool YObjId::IsValid() const { return EntCheckObjectId(&m_value) == 0; }

bool YObjId::operator<(const YObjId& other) const {
  // Ids 1-2-3-7 and 9-9-9-7 are equivalent here, so an ordered set using this operator keeps only
  // one of them. It is not virtual: through a YGuid reference the base class's order applies.
  return m_value.word[3] < other.m_value.word[3];
}

}  // namespace DTB
