// The system's own 16-byte identifiers in the class layer (TQ::YGuid) and
// the catalog's object id (DTB::YObjId). Text form:
// "{XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX}", words 0 to 3 in upper-case
// hexadecimal. Order (operator<): words 0, 3, 1, 2 as unsigned numbers,
// so ids of one class sort by their counter word first.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup/core/sup_types.h"

namespace TQ {

class YGuid : public YBase {
 public:
  // The null id (all words 0).
  YGuid();
  YGuid(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
  // The pointer forms need a valid pointer.
  explicit YGuid(const _tagGuid* value);
  YGuid(const _tagGuid& value);
  YGuid(const YGuid& other);
  explicit YGuid(const YGuid* other);
  // Parses the text form (braces optional); text that does not parse
  // leaves the id null and throws nothing.
  explicit YGuid(const YString& text);
  ~YGuid() override;

  YGuid& operator=(const YGuid& other);
  YGuid& operator=(const _tagGuid& value);

  bool operator==(const _tagGuid& other) const;
  bool operator!=(const _tagGuid& other) const;
  bool operator<(const YGuid& other) const;

  bool IsNull() const;
  void Nullify();
  // A new id of the given class (0: 0x1001) and value (0: the process
  // counter's next value).
  void Create(uint32_t classValue, uint32_t value);

  operator _tagGuid() const { return m_value; }
  _tagGuid* operator&() { return &m_value; }
  const _tagGuid* operator&() const { return &m_value; }
  _tagGuid* operator->() { return &m_value; }
  const _tagGuid* operator->() const { return &m_value; }

  YString GetString() const;

 protected:
  _tagGuid m_value;
};

}  // namespace TQ

namespace DTB {

// A catalog object id: class word 0x1002, counter word not 0xFFFFFFFF.
class YObjId : public TQ::YGuid {
 public:
  YObjId() {}
  YObjId(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : YGuid(w0, w1, w2, w3) {}
  explicit YObjId(const TQ::YGuid* other) : YGuid(other) {}
  YObjId(const TQ::YGuid& other) : YGuid(other) {}
  explicit YObjId(const YObjId* other) : YGuid(other) {}
  YObjId(const YObjId& other) : YGuid(other) {}
  YObjId(const _tagGuid& value) : YGuid(value) {}
  ~YObjId() override;

  YObjId& operator=(const YObjId& other) {
    YGuid::operator=(other);
    return *this;
  }

  // Whether the catalog accepts the value as an object id.
  bool IsValid() const;
  // Word 3 alone, unsigned: ids that differ only in words 0-2 are equal
  // in this order.
  bool operator<(const YObjId& other) const;
};

}  // namespace DTB
