/*
 * Builds an address from either side, text or record, and derives the other side once through the
 * YUtil wrappers. The constructors catch the wrappers' errors, so a failure remains visible only
 * as a zero record or an empty text. A nonzero kind is what counts as set, and CheckSet enforces
 * that for both record conversions.
 */
#include "sup++/net/y_address.h"

#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/util/util_address.h"
#include "sup/core/status.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YAddress";
const char kClassTag[] = "YAddress";

}  // namespace

YAddress::YAddress() : YBase(kClassTag, true), m_address{} {}

YAddress::YAddress(const YString& text) : YBase(kClassTag, true), m_text(text), m_address{} {
  if (m_text.empty()) return;
  try {
    m_address = YUtil::GetAddressFromString(m_text);
  } catch (const YError&) {
    // The wrapper traced the failure; the record stays unset.
  }
}

YAddress::YAddress(const _tagSYSADR& address) : YAddress(&address) {}

YAddress::YAddress(const _tagSYSADR* address) : YBase(kClassTag, true), m_address{} {
  if (address == nullptr) return;
  m_address = *address;
  if (m_address.kind == 0) return;
  try {
    m_text = YUtil::GetStringFromAddress(m_address);
  } catch (const YError&) {
    // The wrapper traced the failure; the text stays empty.
  }
}

YString YAddress::Address(bool withPort) const {
  if (withPort) return m_text;
  const size_t colon = m_text.find(':');
  if (colon == std::string::npos) return m_text;
  return YString(m_text.substr(0, colon));
}

bool YAddress::operator==(const _tagSYSADR& other) const { return *this == &other; }

bool YAddress::operator==(const _tagSYSADR* other) const {
  return SvcCompareAddress(&m_address, other, 1) == 0;
}

// The line and function come from the calling conversion, so the error names that operator instead
// of this helper.
void YAddress::CheckSet(uint32_t line, const char* function) const {
  if (m_address.kind != 0) return;
  const std::string info = "No address struct set in YAddress from string " + m_text;
  YRaiseInfo(CRITICAL, SVC_ADDRESS_UNRESOLVED, 0, line, kSource, function, info.c_str());
}

YAddress::operator const _tagSYSADR&() const {
  CheckSet(__LINE__, "TQ::YAddress::operator const struct _tagSYSADR &");
  return m_address;
}

YAddress::operator const _tagSYSADR*() const {
  CheckSet(__LINE__, "TQ::YAddress::operator const struct _tagSYSADR *");
  return &m_address;
}

}  // namespace TQ
