/*
 * Turns a connect string into a _tagSYSCONNECT and prints one back. Parsing cuts the text at the
 * first "->": ParseNode takes the left part and ParseTargets the list between the brackets. Both
 * write straight into the caller's descriptor, which must be zeroed beforehand because absent
 * parts are simply not written. Printing builds the whole text first and copies it out only if it
 * fits.
 */
#include "sup/net/connect_text.h"

#include <cstring>
#include <string>
#include <vector>

#include "sup/core/object_id.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/runtime_number.h"
#include "sup/text/runtime_string.h"
#include "sup/trace/trace.h"

namespace {

const char kLocalInstance[] = "localinstance";

std::string Trim(std::string text) {
  // SvcTrim works on the characters in place and cannot change the string's size, so the size is
  // taken again from the terminator.
  SvcTrim(&text[0]);
  text.resize(strlen(text.c_str()));
  return text;
}

uint32_t ParseNode(const std::string& text, _tagSYSCONNECT* connect) {
  if (text == kLocalInstance) {
    connect->localInstance = 1;
    return SVC_OK;
  }
  return SvcGetAddressFromString(text.c_str(), &connect->node);
}

uint32_t ParseTargets(const std::string& list, _tagSYSCONNECT* connect) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // With no further comma the count is npos - start, which substr clamps to the rest. An empty
    // list still yields one empty item, so items[0] exists below.
    items.push_back(Trim(list.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (items.size() > 3) return SVC_BAD_ARGUMENT;
  _tagSYSADR target;
  uint32_t status = SvcGetAddressFromString(items[0].c_str(), &target);
  if (status != SVC_OK) return status;
  memcpy(connect->targetAddress, target.address, sizeof connect->targetAddress);
  connect->targetKind = target.kind;
  if (items.size() > 1) {
    // Trimmed again after the cut, which may end in a blank.
    const std::string item = Trim(items[1].substr(0, sizeof connect->targetText - 1));
    // At most 255 characters are copied, so the last of the 256 bytes keeps the zero from the
    // caller's memset.
    memcpy(connect->targetText, item.data(), item.size());
  }
  if (items.size() > 2 && SvcParseGuid(items[2].c_str(), &connect->targetGuid) != SVC_OK)
    return SVC_BAD_ARGUMENT;
  return SVC_OK;
}

}  // namespace

uint32_t SvcGetConnectFromString(const char* text, _tagSYSCONNECT* connect) {
  if (text == nullptr || connect == nullptr) return SVC_BAD_ARGUMENT;
  memset(connect, 0, sizeof *connect);
  const std::string all(text);
  const size_t arrow = all.find("->");
  uint32_t status = ParseNode(arrow == std::string::npos ? all : all.substr(0, arrow), connect);
  if (status == SVC_OK && arrow != std::string::npos) {
    const size_t open = all.find('[', arrow + 2);
    // For "n->[t,x]" arrow is 1, open 3 and close 7, so ParseTargets gets the 3 characters "t,x".
    // Without a "[" close becomes npos too and the text is refused.
    const size_t close = open == std::string::npos ? open : all.find(']', open + 1);
    status = close == std::string::npos
                 ? static_cast<uint32_t>(SVC_BAD_ARGUMENT)
                 : ParseTargets(all.substr(open + 1, close - open - 1), connect);
  }
  if (status != SVC_OK) {
    Msg(SOCKET, "Sock: Cannot parse connect string '%s' %e", text, status);
    // A failure after the node was parsed must not leave a half-filled descriptor.
    memset(connect, 0, sizeof *connect);
  }
  return status;
}

uint32_t SvcGetStringFromConnect(const _tagSYSCONNECT* connect, uint32_t size, char* out) {
  if (connect == nullptr || out == nullptr) return SVC_BAD_ARGUMENT;
  if (size > 0) out[0] = 0;
  char node[64];
  if (connect->localInstance) {
    strcpy(node, kLocalInstance);
  } else {
    uint32_t status = SvcGetStringFromAddress(&connect->node, sizeof node, node);
    if (status != SVC_OK) return status;
  }
  std::string text = node;
  if (connect->targetKind != 0) {
    _tagSYSADR target;
    memset(&target, 0, sizeof target);
    memcpy(target.address, connect->targetAddress, sizeof target.address);
    target.kind = connect->targetKind;
    target.port = connect->targetPort;
    char item[300];
    uint32_t status = SvcGetStringFromAddress(&target, sizeof item, item);
    if (status != SVC_OK) return status;
    text += "->[";
    text += item;
    if (connect->targetText[0] != 0) {
      text += ",";
      text.append(connect->targetText, strnlen(connect->targetText, sizeof connect->targetText));
    }
    if (!SvcIsNullGuid(&connect->targetGuid)) {
      Txtsnprintf(item, sizeof item, ",%g", &connect->targetGuid);
      text += item;
    }
    text += "]";
  }
  // The terminator counts: "localinstance" has 13 characters and needs a size of 14.
  if (text.size() + 1 > size) {
    if (size > 0) out[0] = 0;
    return SVC_TEXT_TOO_LONG;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return SVC_OK;
}
