/*
 * Writes a GUID as text and reads it back. For reading, PrvSplitGuidText strips the braces and
 * returns a fixed number of fields, which StringToGuid parses in order as hexadecimal words. A
 * missing field thus fails in the number parser, not in the splitter.
 */
#include "sup++/util/util_guid.h"

#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"

namespace TQ {
namespace YUtil {

YString GuidToString(const _tagGuid& value) {
  // Four words of 8 digits, three dashes, two braces and the terminator need 38 bytes.
  char text[40];
  Txtsnprintf(text, sizeof(text), "%g", &value);
  return YString(text);
}

_tagGuid StringToGuid(const YString& text) {
  if (text.empty()) {
    YRaise(SUP_EXC, SVC_NOT_A_NUMBER, 0, __LINE__, "sup++\\YUtil", "TQ::YUtil::StringToGuid");
  }
  std::vector<std::string> fields = PrvSplitGuidText(text, 4);
  _tagGuid value{};
  // A missing field is empty text, which the number parser refuses.
  for (uint32_t i = 0; i < 4; ++i)
    value.word[i] = StringToNumber<uint32_t>(YString(fields[i].c_str()), true);
  return value;
}

std::vector<std::string> PrvSplitGuidText(const YString& text, uint32_t count) {
  std::string rest(text);
  while (!rest.empty() && rest.back() == '}') rest.pop_back();
  size_t first = rest.find_first_not_of('{');
  rest.erase(0, first == std::string::npos ? rest.size() : first);
  std::vector<std::string> fields(count);
  size_t at = 0;
  for (std::string& field : fields) {
    if (at > rest.size()) break;
    size_t dash = rest.find('-', at);
    field = rest.substr(at, dash == std::string::npos ? std::string::npos : dash - at);
    // One past the end marks that no dash was left, which ends the loop; a position equal to the
    // size still yields the empty field after a trailing dash. For "A-B" the position goes 0, 2, 4
    // and the remaining fields stay empty.
    at = dash == std::string::npos ? rest.size() + 1 : dash + 1;
  }
  return fields;
}

}  // namespace YUtil
}  // namespace TQ
