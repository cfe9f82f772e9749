/*
 * Converts byte vectors to dash-separated text and back, one field per byte, and builds the text
 * that names a volume, with no state kept between calls.
 */
#include "dr/drm/y_dr_util.h"

#include <cstdio>

#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup/core/status.h"

namespace TQ {
namespace DR {
namespace YDrUtil {

YString ByteVectorToString(const std::vector<unsigned char>& bytes) {
  YString text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char field[8];
    // Each byte is padded to four digits although two would do: 10 gives "0x000a", six characters
    // and a terminator, which fit the eight of the buffer.
    std::snprintf(field, sizeof field, "0x%04x", static_cast<unsigned>(bytes[i]));
    if (i != 0) text += "-";
    text += field;
  }
  return text;
}

void StringToByteVector(const YString& text, std::vector<unsigned char>& bytes) {
  bytes.clear();
  size_t start = 0;
  // The bound includes text.size() so that empty text or a trailing dash gives one last empty
  // field, which returns below. After an ordinary last field, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('-', start), text.size());
    if (end == start) return;  // an empty field ends the list
    const YString field(text.substr(start, end - start));
    const uint32_t value = YUtil::StringToNumber<uint32_t>(field);
    // A byte text never holds more; taking the low bits would corrupt it.
    if (value > 0xFF)
      YRaiseInfo(SUP_EXC, SVC_NOT_A_NUMBER, YERROR_KIND_STATUS, __LINE__, "dr\\drm\\YDrUtil",
                 "TQ::DR::YDrUtil::StringToByteVector", field.c_str());
    bytes.push_back(static_cast<unsigned char>(value));
    start = end + 1;
  }
}

YString VolumeText(const YVolume& volume) {
  const YString label = volume.GetLabel();
  return (label.empty() ? YString("NO LABEL") : label) + " " + volume.GetGuidPath();
}

}  // namespace YDrUtil
}  // namespace DR
}  // namespace TQ
