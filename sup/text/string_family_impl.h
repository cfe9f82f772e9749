// One implementation of the string family operations for every code unit.
// A family supplies a traits record:
//   Unit                      its code unit
//   kMask                     the bits of a widened unit that the classes and
//                             the chr search look at
//   chrsize(p)                units of the character at p, by its first unit
//   chrdsp(p)                 display width of the character at p
//   key(u)                    the unit's ordering value (signed for UTF-8)
// and its .cpp file defines the exported names with SUP_STRING_FAMILY.
// Internal to the support library.
#pragma once

#include <cstring>

#include "sup/core/memory.h"
#include "sup/core/sup_types.h"

namespace sup_string {

// Display width of a code point: 2 inside the East Asian wide ranges, else 1.
uint32_t CodePointWidth(uint32_t cp);

template <class T>
struct Family {
  using U = typename T::Unit;

  // Units from p to the next character, never past the terminator (a lead
  // that announces more units than stand before it is cut short there).
  static uint32_t Step(const U* p) {
    uint32_t n = T::chrsize(p);
    for (uint32_t i = 1; i < n; ++i) {
      if (p[i] == 0) return i;
    }
    return n;
  }

  static int32_t Order(U a, U b) {
    int64_t ka = T::key(a), kb = T::key(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
  }

  static U Fold(U u) { return (u >= U('A') && u <= U('Z')) ? U(u + 32) : u; }

  static U* Next(const U* p) { return const_cast<U*>(p + Step(p)); }

  static uint32_t Size(const U* s) {
    const U* e = s;
    while (*e) ++e;
    return uint32_t(e - s);
  }

  // Characters up to the terminator. Byte texts take a fast path over runs
  // of ASCII, eight bytes at a time.
  static uint32_t Len(const U* s) {
    uint32_t n = 0;
    while (*s) {
      if (sizeof(U) == 1 && static_cast<unsigned char>(*s) < 0x80) {
        uint32_t run = AsciiRun(reinterpret_cast<const unsigned char*>(s));
        if (run) {
          s += run;
          n += run;
          continue;
        }
      }
      s += Step(s);
      ++n;
    }
    return n;
  }

  // Length of the run of non-zero ASCII bytes at p, in whole aligned words
  // (0 when p is not word-aligned or the first word ends the run). An
  // aligned word never crosses a page, so the read past the run is safe;
  // it may look into the tail of the allocation's last granule, which the
  // address sanitizer would flag, hence the exemption.
  __attribute__((no_sanitize("address"))) static uint32_t AsciiRun(const unsigned char* p) {
    const unsigned char* start = p;
    while (reinterpret_cast<uintptr_t>(p) % 8 != 0) {
      if (*p == 0 || *p >= 0x80) return uint32_t(p - start);
      ++p;
    }
    for (;;) {
      typedef uint64_t __attribute__((may_alias)) Word;
      const uint64_t word = *reinterpret_cast<const Word*>(p);
      const uint64_t high = 0x8080808080808080ull;
      const uint64_t zero = (word - 0x0101010101010101ull) & ~word & high;
      if ((word & high) | zero) break;
      p += 8;
    }
    return uint32_t(p - start);
  }

  static uint32_t Dsplen(const U* s) {
    uint32_t n = 0;
    while (*s) {
      n += T::chrdsp(s);
      s += Step(s);
    }
    return n;
  }

  static uint32_t Bytes(const U* s) { return s ? Size(s) * uint32_t(sizeof(U)) : 0; }
  static uint32_t Bytesz(const U* s) { return Bytes(s) + uint32_t(sizeof(U)); }

  static U* Cpy(U* dst, const U* src) {
    std::memcpy(dst, src, (size_t(Size(src)) + 1) * sizeof(U));
    return dst;
  }

  // Copies whole characters into at most room - 1 units, then terminates.
  // Returns the units written before the terminator.
  static uint32_t CopyBounded(U* dst, const U* src, uint32_t room, uint32_t maxChars) {
    uint32_t used = 0;
    for (uint32_t chars = 0; *src && chars < maxChars; ++chars) {
      uint32_t n = Step(src);
      if (n > room - 1 - used) break;
      for (uint32_t i = 0; i < n; ++i) dst[used + i] = src[i];
      used += n;
      src += n;
    }
    dst[used] = 0;
    return used;
  }

  static U* Ncpy(U* dst, const U* src, uint32_t capacity) {
    if (capacity != 0) CopyBounded(dst, src, capacity, UINT32_MAX);
    return dst;
  }

  static U* Scpy(U* dst, const U* src, uint32_t count) {
    if (count == 0) return nullptr;
    U* end = dst;
    for (uint32_t chars = 0; *src && chars < count - 1; ++chars) {
      for (uint32_t n = Step(src); n; --n) *end++ = *src++;
    }
    *end = 0;
    return dst;
  }

  static U* Ncat(U* dst, const U* src, uint32_t room) {
    if (room != 0) CopyBounded(dst + Size(dst), src, room, UINT32_MAX);
    return dst;
  }

  static U* Cat(U* dst, const U* src) {
    Cpy(dst + Size(dst), src);
    return dst;
  }

  template <bool kFold>
  static int32_t CompareUnits(const U* a, const U* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      U ua = kFold ? Fold(a[i]) : a[i];
      U ub = kFold ? Fold(b[i]) : b[i];
      if (ua != ub || a[i] == 0) return Order(ua, ub);
    }
    return 0;
  }

  static int32_t Cmp(const U* a, const U* b) { return CompareUnits<false>(a, b, UINT32_MAX); }
  static int32_t Icmp(const U* a, const U* b) { return CompareUnits<true>(a, b, UINT32_MAX); }
  static int32_t Incmp(const U* a, const U* b, uint32_t count) {
    return CompareUnits<true>(a, b, count);
  }

  static int32_t Ncmp(const U* a, const U* b, uint32_t count) {
    for (uint32_t chars = 0; chars < count; ++chars) {
      if (*a == 0) return Order(*a, *b);
      uint32_t n = Step(a);
      // b's terminator differs from a's non-zero units, so b is never
      // read past its end.
      for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return Order(a[i], b[i]);
      }
      a += n;
      b += n;
    }
    return 0;
  }

  static U* Chr(const U* s, uint32_t value) {
    U want = U(value & T::kMask);
    for (;; s += Step(s)) {
      if (*s == want) return const_cast<U*>(s);
      if (*s == 0) return nullptr;
    }
  }

  static int32_t Cspn(const U* s, const U* set) {
    int32_t offset = 0;
    for (; *s; s += Step(s)) {
      uint32_t n = Step(s);
      for (const U* c = set; *c; c += Step(c)) {
        if (Step(c) == n && std::memcmp(c, s, n * sizeof(U)) == 0) return offset;
      }
      offset += int32_t(n);
    }
    return -1;
  }

  template <bool kFold>
  static U* Find(const U* s, const U* pattern) {
    if (*pattern == 0) return *s ? const_cast<U*>(s) : nullptr;
    for (; *s; s += Step(s)) {
      uint32_t i = 0;
      while (pattern[i] && s[i] && (kFold ? Fold(s[i]) == Fold(pattern[i]) : s[i] == pattern[i]))
        ++i;
      if (pattern[i] == 0) return const_cast<U*>(s);
    }
    return nullptr;
  }

  static uint32_t Unit(uint32_t v) { return v & T::kMask; }
  static uint32_t Isupper(uint32_t v) { return Unit(v) >= 'A' && Unit(v) <= 'Z'; }
  static uint32_t Islower(uint32_t v) { return Unit(v) >= 'a' && Unit(v) <= 'z'; }
  static uint32_t Isalpha(uint32_t v) { return Isupper(v) || Islower(v); }
  static uint32_t Isdigit(uint32_t v) { return Unit(v) >= '0' && Unit(v) <= '9'; }
  static uint32_t Isxdigit(uint32_t v) {
    uint32_t u = Unit(v);
    return Isdigit(u) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
  }
  static uint32_t Toupper(uint32_t v) { return Islower(v) ? Unit(v) - 32 : v; }
  static uint32_t Tolower(uint32_t v) { return Isupper(v) ? Unit(v) + 32 : v; }

  template <uint32_t (*kMap)(uint32_t)>
  static U* MapFirstUnits(U* s) {
    for (U* p = s; *p; p += Step(p)) *p = U(kMap(uint32_t(*p)));
    return s;
  }

  static U* Dup(const char* file, uint32_t line, const U* s) {
    void* block = nullptr;
    uint32_t bytes = Bytesz(s);
    uint32_t rc = file ? Dbg_SvcAllocateMemory(file, line, bytes, 0, "Sup: Dup String", &block)
                       : Rel_SvcAllocateMemory(bytes, 0, "Sup: Dup String", &block);
    if (rc != 0) return nullptr;
    std::memcpy(block, s, bytes);
    return static_cast<U*>(block);
  }

  static uint32_t Free(U* s) {
    if (s) Rel_SvcReleaseMemory(s);
    return 0;
  }

  static U* Index(const U* s, uint32_t count) {
    for (; *s && count; --count) s += Step(s);
    return const_cast<U*>(s);
  }

  static U* Ins(U* dst, const U* src) {
    size_t n = Size(src);
    std::memmove(dst + n, dst, (size_t(Size(dst)) + 1) * sizeof(U));
    std::memcpy(dst, src, n * sizeof(U));
    return dst;
  }

  static U* Del(U* s, uint32_t count) {
    U* rest = Index(s, count);
    std::memmove(s, rest, (size_t(Size(rest)) + 1) * sizeof(U));
    return s;
  }
};

}  // namespace sup_string

// Defines the exported functions of family F over traits T (unit type UT).
#define SUP_STRING_FAMILY(F, T, UT)                                                             \
  using F##Ops = sup_string::Family<T>;                                                         \
  SVCAPI uint32_t F##chrsize(const UT* p) { return T::chrsize(p); }                             \
  SVCAPI uint32_t F##chrdsp(const UT* p) { return T::chrdsp(p); }                               \
  SVCAPI uint32_t F##chrlen() { return 1; }                                                     \
  SVCAPI UT* F##next(const UT* p) { return F##Ops::Next(p); }                                   \
  SVCAPI UT* F##cpy(UT* dst, const UT* src) { return F##Ops::Cpy(dst, src); }                   \
  SVCAPI UT* F##scpy(UT* dst, const UT* src, uint32_t count) {                                  \
    return F##Ops::Scpy(dst, src, count);                                                       \
  }                                                                                             \
  SVCAPI UT* F##ncpy(UT* dst, const UT* src, uint32_t capacity) {                               \
    return F##Ops::Ncpy(dst, src, capacity);                                                    \
  }                                                                                             \
  SVCAPI uint32_t F##len(const UT* s) { return F##Ops::Len(s); }                                \
  SVCAPI uint32_t F##dsplen(const UT* s) { return F##Ops::Dsplen(s); }                          \
  SVCAPI uint32_t F##size(const UT* s) { return F##Ops::Size(s); }                              \
  SVCAPI uint32_t F##bytes(const UT* s) { return F##Ops::Bytes(s); }                            \
  SVCAPI uint32_t F##bytesz(const UT* s) { return F##Ops::Bytesz(s); }                          \
  SVCAPI UT* F##ncat(UT* dst, const UT* src, uint32_t room) {                                   \
    return F##Ops::Ncat(dst, src, room);                                                        \
  }                                                                                             \
  SVCAPI UT* F##cat(UT* dst, const UT* src) { return F##Ops::Cat(dst, src); }                   \
  SVCAPI int32_t F##cmp(const UT* a, const UT* b) { return F##Ops::Cmp(a, b); }                 \
  SVCAPI int32_t F##icmp(const UT* a, const UT* b) { return F##Ops::Icmp(a, b); }               \
  SVCAPI int32_t F##incmp(const UT* a, const UT* b, uint32_t count) {                           \
    return F##Ops::Incmp(a, b, count);                                                          \
  }                                                                                             \
  SVCAPI int32_t F##ncmp(const UT* a, const UT* b, uint32_t count) {                            \
    return F##Ops::Ncmp(a, b, count);                                                           \
  }                                                                                             \
  SVCAPI UT* F##chr(const UT* s, uint32_t value) { return F##Ops::Chr(s, value); }              \
  SVCAPI int32_t F##cspn(const UT* s, const UT* set) { return F##Ops::Cspn(s, set); }           \
  SVCAPI UT* F##str(const UT* s, const UT* pattern) { return F##Ops::Find<false>(s, pattern); } \
  SVCAPI UT* F##istr(const UT* s, const UT* pattern) { return F##Ops::Find<true>(s, pattern); } \
  SVCAPI uint32_t F##isalpha(uint32_t unit) { return F##Ops::Isalpha(unit); }                   \
  SVCAPI uint32_t F##islower(uint32_t unit) { return F##Ops::Islower(unit); }                   \
  SVCAPI uint32_t F##isupper(uint32_t unit) { return F##Ops::Isupper(unit); }                   \
  SVCAPI uint32_t F##isdigit(uint32_t unit) { return F##Ops::Isdigit(unit); }                   \
  SVCAPI uint32_t F##isxdigit(uint32_t unit) { return F##Ops::Isxdigit(unit); }                 \
  SVCAPI uint32_t F##toupper(uint32_t unit) { return F##Ops::Toupper(unit); }                   \
  SVCAPI uint32_t F##tolower(uint32_t unit) { return F##Ops::Tolower(unit); }                   \
  SVCAPI UT* F##upr(UT* s) { return F##Ops::MapFirstUnits<F##Ops::Toupper>(s); }                \
  SVCAPI UT* F##lwr(UT* s) { return F##Ops::MapFirstUnits<F##Ops::Tolower>(s); }                \
  SVCAPI UT* Dbg_##F##dup(const char* file, uint32_t line, const UT* s) {                       \
    return F##Ops::Dup(file ? file : "", line, s);                                              \
  }                                                                                             \
  SVCAPI UT* Rel_##F##dup(const UT* s) { return F##Ops::Dup(nullptr, 0, s); }                   \
  SVCAPI uint32_t F##free(UT* s) { return F##Ops::Free(s); }                                    \
  SVCAPI UT* F##index(const UT* s, uint32_t count) { return F##Ops::Index(s, count); }          \
  SVCAPI UT* F##ins(UT* dst, const UT* src) { return F##Ops::Ins(dst, src); }                   \
  SVCAPI UT* F##del(UT* s, uint32_t count) { return F##Ops::Del(s, count); }
