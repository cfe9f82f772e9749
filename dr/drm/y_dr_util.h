// Hexadecimal text of byte vectors: "0x000a-0x00ff" for the bytes 10, 255;
// the trace text of a volume.
#pragma once

#include <vector>

#include "sup++/text/y_string.h"
#include "sup++/win/y_volume.h"

namespace TQ {
namespace DR {
namespace YDrUtil {

YString ByteVectorToString(const std::vector<unsigned char>& bytes);
// The first empty field ends the list. A field that is not a number, or
// one above 255, throws (176) with the bytes before it kept.
void StringToByteVector(const YString& text, std::vector<unsigned char>& bytes);
// Its label ("NO LABEL" when empty), a blank and its GUID path.
YString VolumeText(const YVolume& volume);

}  // namespace YDrUtil
}  // namespace DR
}  // namespace TQ
