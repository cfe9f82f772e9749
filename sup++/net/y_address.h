// A network address as one value: the text it was given or printed as
// ("host:port") and the address record parsed from it, kept side by side and
// never recomputed. Construction never throws: a text that does not parse
// leaves the record zero, a record that does not print leaves the text
// empty (the wrapper's failure is still traced).
//
// Throws TQ::YError: the conversions to the record (CRITICAL, 57, with the
// text attached) when no address is set. No locks: a value has one user at
// a time.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup/net/address_text.h"

namespace TQ {

class YAddress : public YBase {
 public:
  // Empty text, zero record.
  YAddress();
  // Keeps the text; parses it when not empty (a host name or IPv4 address,
  // optionally ":port"; no port: the configured agent port).
  YAddress(const YString& text);
  // Copies the record (null: a zero record); prints it when its kind is set.
  YAddress(const _tagSYSADR& address);
  YAddress(const _tagSYSADR* address);
  YAddress(const YAddress& other) = default;
  YAddress& operator=(const YAddress& other) = default;
  ~YAddress() override = default;

  // The text is not empty.
  explicit operator bool() const { return !m_text.empty(); }
  YString GetString() const { return m_text; }
  // withPort: the text; otherwise the text before its first ":".
  YString Address(bool withPort) const;
  uint32_t Port() const { return m_address.port; }

  // SvcCompareAddress with ports gives 0.
  bool operator==(const _tagSYSADR& other) const;
  bool operator==(const _tagSYSADR* other) const;

  // The record; throws (CRITICAL, 57) when no address is set.
  operator const _tagSYSADR&() const;
  operator const _tagSYSADR*() const;

 private:
  void CheckSet(uint32_t line, const char* function) const;

  YString m_text;
  _tagSYSADR m_address;
};

}  // namespace TQ
