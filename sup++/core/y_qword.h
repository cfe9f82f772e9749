// The class layer's unsigned 64-bit number over the function layer's
// two-word record: byte counts, offsets, sizes and file times. Arithmetic
// is unsigned and wraps modulo 2^64. Nothing is checked: a divisor of 0 is
// the caller's fault.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "sup++/core/y_base.h"
#include "sup/core/sup_types.h"

namespace TQ {

class YQword : public YBase {
 public:
  YQword();
  YQword(uint32_t low, uint32_t high);
  // The number with high word 0.
  YQword(uint32_t value);
  // Sign-extended: YQword(-1) is 2^64 - 1.
  YQword(int value);
  YQword(uint64_t value);
  YQword(const _tagQword& value);
  // The bits of the signed number.
  YQword(const int64_t& value);
  YQword(const LARGE_INTEGER& value);
  // The count of 100-nanosecond intervals, unchanged.
  YQword(const FILETIME& value);
  YQword(const YQword& other);
  ~YQword() override;

  // The value only.
  YQword& operator=(const YQword& other);

  uint32_t& Low() { return m_value.low; }
  const uint32_t& Low() const { return m_value.low; }
  uint32_t& High() { return m_value.high; }
  const uint32_t& High() const { return m_value.high; }
  _tagQword* operator&() { return &m_value; }
  const _tagQword* operator&() const { return &m_value; }
  operator _tagQword() const { return m_value; }
  uint64_t GetDword64() const { return Get(); }
  // As an unsigned number: 2^63 and above stay positive.
  double GetDouble() const { return static_cast<double>(Get()); }
  bool operator!() const { return Get() == 0; }

  YQword& operator+=(const YQword& other);
  YQword& operator-=(const YQword& other);
  // The low 64 bits of the product.
  YQword& operator*=(const YQword& other);
  YQword& operator/=(const YQword& other);
  YQword& operator^=(const YQword& other);

  YQword operator+(const YQword& other) const;
  YQword operator-(const YQword& other) const;
  YQword operator*(const YQword& other) const;
  // The int sign-extended to 64 bits.
  YQword operator*(const int& factor) const;
  YQword operator/(const YQword& other) const;
  YQword operator%(const YQword& other) const;

  // Prefix: the new value; postfix: the old value.
  YQword operator++();
  YQword operator++(int);

  bool operator==(const YQword& other) const { return Get() == other.Get(); }
  bool operator!=(const YQword& other) const { return Get() != other.Get(); }
  bool operator<(const YQword& other) const { return Get() < other.Get(); }
  bool operator<=(const YQword& other) const { return Get() <= other.Get(); }
  bool operator>(const YQword& other) const { return Get() > other.Get(); }
  bool operator>=(const YQword& other) const { return Get() >= other.Get(); }

 private:
  uint64_t Get() const { return (uint64_t{m_value.high} << 32) | m_value.low; }
  void Set(uint64_t value) {
    m_value.low = static_cast<uint32_t>(value);
    m_value.high = static_cast<uint32_t>(value >> 32);
  }

  _tagQword m_value;
};

}  // namespace TQ
