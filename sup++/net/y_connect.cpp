/*
 * Builds a connect target from a text, an address or a descriptor, deriving text and descriptor
 * from each other through the YUtil wrappers. Wrapper errors end inside the constructors, so
 * callers have to look at the value itself to learn of a failure. Copies carry both sides over
 * without parsing or printing again.
 */
#include "sup++/net/y_connect.h"

#include <cstring>

#include "sup++/core/y_error.h"
#include "sup++/util/util_address.h"

namespace TQ {

namespace {

const char kClassTag[] = "YConnect";

}  // namespace

YConnect::YConnect() : YBase(kClassTag, true), m_connect{} {}

YConnect::YConnect(const YString& text) : YBase(kClassTag, true), m_text(text), m_connect{} {
  if (m_text.empty()) return;
  try {
    m_connect = YUtil::GetConnectFromString(m_text);
  } catch (const YError&) {
    // The wrapper traced the failure; the descriptor stays zero (the parser
    // may have filled part of it).
    m_connect = _tagSYSCONNECT{};
  }
}

YConnect::YConnect(const _tagSYSADR& address) : YBase(kClassTag, true), m_connect{} {
  m_connect.node = address;
}

YConnect::YConnect(const _tagSYSCONNECT& connect) : YConnect(&connect) {}

YConnect::YConnect(const _tagSYSCONNECT* connect) : YBase(kClassTag, true), m_connect{} {
  if (connect == nullptr) return;
  m_connect = *connect;
  // A descriptor without a node kind keeps its bytes but gets no text.
  if (m_connect.node.kind == 0) return;
  try {
    m_text = YUtil::GetStringFromConnect(m_connect);
  } catch (const YError&) {
    // The wrapper traced the failure; the text stays empty.
  }
}

YConnect::YConnect(const YConnect& other)
    : YBase(other), m_text(other.m_text), m_connect(other.m_connect) {}

YConnect& YConnect::operator=(const YConnect& other) {
  YBase::operator=(other);
  m_text = other.m_text;
  m_connect = other.m_connect;
  return *this;
}

YConnect::~YConnect() {}

bool YConnect::operator==(const _tagSYSCONNECT& other) const { return *this == &other; }

bool YConnect::operator==(const _tagSYSCONNECT* other) const {
  // Raw memory is compared, so descriptors that read alike but differ in padding or behind a
  // text's terminator are unequal.
  return other != nullptr && memcmp(&m_connect, other, sizeof m_connect) == 0;
}

}  // namespace TQ
