/*
 * Converts connect and address records to text and back. Each conversion calls its Svc function
 * with a local record or buffer and returns that by value; a status other than SVC_OK becomes a
 * TQ::YError through YRaise, so callers get a complete result or an exception. Nothing is kept
 * between calls.
 */
#include "sup++/util_address.h"

#include "sup++/y_error.h"
#include "sup/status.h"

namespace TQ {
namespace YUtil {

namespace {

const char kSource[] = "sup++\\YUtil";
constexpr uint32_t kConnectTextSize = 768;
constexpr uint32_t kAddressTextSize = 256;

}  // namespace

_tagSYSCONNECT GetConnectFromString(const YString& text) {
  // Zeroed first, so fields the parser does not set reach the caller as zero. A failure here is
  // raised as CRITICAL, while the other three conversions raise SUP_EXC.
  _tagSYSCONNECT connect{};
  const uint32_t status = SvcGetConnectFromString(text.c_str(), &connect);
  if (status != SVC_OK)
    YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YUtil::GetConnectFromString");
  return connect;
}

_tagSYSADR GetAddressFromString(const YString& text) {
  _tagSYSADR address{};
  const uint32_t status = SvcGetAddressFromString(text.c_str(), &address);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::GetAddressFromString");
  return address;
}

YString GetStringFromConnect(const _tagSYSCONNECT* connect) {
  char text[kConnectTextSize] = "";
  // The size passed is the whole array, so the text and its NUL must fit into kConnectTextSize
  // bytes.
  const uint32_t status = SvcGetStringFromConnect(connect, sizeof text, text);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::GetStringFromConnect");
  return YString(text);
}

YString GetStringFromConnect(const _tagSYSCONNECT& connect) {
  return GetStringFromConnect(&connect);
}

YString GetStringFromAddress(const _tagSYSADR* address) {
  char text[kAddressTextSize] = "";
  const uint32_t status = SvcGetStringFromAddress(address, sizeof text, text);
  if (status != SVC_OK)
    YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YUtil::GetStringFromAddress");
  return YString(text);
}

YString GetStringFromAddress(const _tagSYSADR& address) { return GetStringFromAddress(&address); }

}  // namespace YUtil
}  // namespace TQ
