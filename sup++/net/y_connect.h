// A connect target as one value: the connect string and the descriptor
// parsed from it, kept side by side and never recomputed. Construction
// never throws: a text that does not parse leaves the descriptor zero, a
// descriptor that does not print leaves the text empty (the wrapper's
// failure is still traced). No operation throws. No locks: a value has one
// user at a time.
#pragma once

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup/net/connect_text.h"

namespace TQ {

class YConnect : public YBase {
 public:
  // Empty text, zero descriptor.
  YConnect();
  // Keeps the text; parses it when not empty.
  YConnect(const YString& text);
  // A zero descriptor whose node is the address; the text stays empty.
  YConnect(const _tagSYSADR& address);
  // Copies the descriptor (null: a zero one); prints it when its node's
  // kind is set.
  YConnect(const _tagSYSCONNECT& connect);
  YConnect(const _tagSYSCONNECT* connect);
  YConnect(const YConnect& other);
  YConnect& operator=(const YConnect& other);
  ~YConnect() override;

  // The text is not empty.
  explicit operator bool() const { return !m_text.empty(); }
  YString GetString() const { return m_text; }

  // The descriptor, set or not.
  operator const _tagSYSCONNECT*() const { return &m_connect; }

  // All bytes of the two descriptors are equal (null: never).
  bool operator==(const _tagSYSCONNECT& other) const;
  bool operator==(const _tagSYSCONNECT* other) const;

 private:
  YString m_text;
  _tagSYSCONNECT m_connect;
};

}  // namespace TQ
