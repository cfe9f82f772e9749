/*
 * Converts addresses and connect descriptors to text and back through the function layer's status
 * calls. Each conversion fills a local result, hands the status to Check and returns the result
 * only if nothing was thrown, so a caller never receives a partly filled one. The reference
 * overloads forward to the pointer versions, so both report failures alike.
 */
#include "sup++/util/util_address.h"

#include "sup++/core/y_error.h"
#include "sup/core/status.h"

namespace TQ {
namespace YUtil {

namespace {

const char kSource[] = "sup++\\YUtil";
constexpr uint32_t kConnectTextSize = 768;
constexpr uint32_t kAddressTextSize = 256;

// The line and function come from the caller, because __LINE__ used in here would give the same
// place for every failure.
void Check(uint32_t status, TRACE_MESSAGE level, uint32_t line, const char* function) {
  if (status != SVC_OK) YRaise(level, status, 0, line, kSource, function);
}

}  // namespace

_tagSYSCONNECT GetConnectFromString(const YString& text) {
  _tagSYSCONNECT connect{};
  Check(SvcGetConnectFromString(text.c_str(), &connect), CRITICAL, __LINE__,
        "TQ::YUtil::GetConnectFromString");
  return connect;
}

_tagSYSADR GetAddressFromString(const YString& text) {
  _tagSYSADR address{};
  Check(SvcGetAddressFromString(text.c_str(), &address), SUP_EXC, __LINE__,
        "TQ::YUtil::GetAddressFromString");
  return address;
}

YString GetStringFromConnect(const _tagSYSCONNECT* connect) {
  // The size passed on includes the terminator, so 767 bytes of text fit.
  char text[kConnectTextSize] = "";
  Check(SvcGetStringFromConnect(connect, sizeof text, text), SUP_EXC, __LINE__,
        "TQ::YUtil::GetStringFromConnect");
  return YString(text);
}

YString GetStringFromConnect(const _tagSYSCONNECT& connect) {
  return GetStringFromConnect(&connect);
}

YString GetStringFromAddress(const _tagSYSADR* address) {
  char text[kAddressTextSize] = "";
  Check(SvcGetStringFromAddress(address, sizeof text, text), SUP_EXC, __LINE__,
        "TQ::YUtil::GetStringFromAddress");
  return YString(text);
}

YString GetStringFromAddress(const _tagSYSADR& address) { return GetStringFromAddress(&address); }

}  // namespace YUtil
}  // namespace TQ
