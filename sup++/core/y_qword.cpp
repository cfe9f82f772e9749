/*
 * Computes on a 64-bit number kept as two 32-bit words. The arithmetic operators join the words
 * with Get, work in uint64_t and split the result again with Set, so carries and borrows between
 * the words need no code of their own. The compound forms change this object, while the binary
 * ones build a new one.
 */
#include "sup++/core/y_qword.h"

namespace TQ {

namespace {
constexpr char kTag[] = "YQword";
}  // namespace

YQword::YQword() : YBase(kTag, true), m_value{0, 0} {}
YQword::YQword(uint32_t low, uint32_t high) : YBase(kTag, true), m_value{low, high} {}
YQword::YQword(uint32_t value) : YBase(kTag, true), m_value{value, 0} {}
// Widening to int64_t first copies the sign into the high word: -2 gives low 0xFFFFFFFE and high
// 0xFFFFFFFF.
YQword::YQword(int value) : YBase(kTag, true) { Set(static_cast<uint64_t>(int64_t{value})); }
YQword::YQword(uint64_t value) : YBase(kTag, true) { Set(value); }
YQword::YQword(const _tagQword& value) : YBase(kTag, true), m_value(value) {}
YQword::YQword(const int64_t& value) : YBase(kTag, true) { Set(static_cast<uint64_t>(value)); }
YQword::YQword(const LARGE_INTEGER& value)
    : YBase(kTag, true), m_value{value.u.LowPart, static_cast<uint32_t>(value.u.HighPart)} {}
YQword::YQword(const FILETIME& value)
    : YBase(kTag, true), m_value{value.dwLowDateTime, value.dwHighDateTime} {}
YQword::YQword(const YQword& other) : YBase(other), m_value(other.m_value) {}
YQword::~YQword() {}

YQword& YQword::operator=(const YQword& other) {
  m_value = other.m_value;
  return *this;
}

YQword& YQword::operator+=(const YQword& other) {
  // A carry crosses the words: low 0xFFFFFFFF, high 0 plus 1 gives low 0, high 1.
  Set(Get() + other.Get());
  return *this;
}

YQword& YQword::operator-=(const YQword& other) {
  Set(Get() - other.Get());
  return *this;
}

YQword& YQword::operator*=(const YQword& other) {
  Set(Get() * other.Get());
  return *this;
}

YQword& YQword::operator/=(const YQword& other) {
  Set(Get() / other.Get());
  return *this;
}

YQword& YQword::operator^=(const YQword& other) {
  Set(Get() ^ other.Get());
  return *this;
}

YQword YQword::operator+(const YQword& other) const { return YQword(Get() + other.Get()); }
YQword YQword::operator-(const YQword& other) const { return YQword(Get() - other.Get()); }
YQword YQword::operator*(const YQword& other) const { return YQword(Get() * other.Get()); }
YQword YQword::operator*(const int& factor) const {
  // A negative factor still works modulo 2^64: 5 times -1 gives 2^64 - 5.
  return YQword(Get() * static_cast<uint64_t>(int64_t{factor}));
}
YQword YQword::operator/(const YQword& other) const { return YQword(Get() / other.Get()); }
YQword YQword::operator%(const YQword& other) const { return YQword(Get() % other.Get()); }

YQword YQword::operator++() {
  Set(Get() + 1);
  // The result is a copy, so changing it leaves this object alone.
  return YQword(*this);
}

YQword YQword::operator++(int) {
  YQword old(*this);
  Set(Get() + 1);
  return old;
}

}  // namespace TQ
