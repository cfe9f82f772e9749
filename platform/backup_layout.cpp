/*
 * Converts stream headers to and from bytes: id at offset 0, attributes at 4, a 64-bit size at 8
 * and the name's length at 16, all little-endian. That length counts bytes, not UTF-16 units.
 */
#include "platform/backup_layout.h"

#include "platform/little_endian.h"
#include "platform/utf16_text.h"

namespace platform {

std::string StreamHeaderBytes(uint32_t id, uint32_t attributes, uint64_t size,
                              const std::u16string& name) {
  std::string bytes(kStreamHeaderSize + name.size() * 2, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]);
  Put32(p, id);
  Put32(p + 4, attributes);
  Put64(p + 8, size);
  Put32(p + 16, uint32_t(name.size() * 2));
  for (size_t i = 0; i < name.size(); ++i) Put16(p + kStreamHeaderSize + 2 * i, name[i]);
  return bytes;
}

StreamHeader ParseStreamHeader(const uint8_t* bytes) {
  StreamHeader header;
  header.id = Get32(bytes);
  header.attributes = Get32(bytes + 4);
  header.size = Get64(bytes + 8);
  header.nameSize = Get32(bytes + 16);
  return header;
}

std::u16string NamedStreamHeaderName(const std::string& name) {
  return u":" + Utf8ToUtf16Text(name) + u":$DATA";
}

bool NamedStreamOfHeaderName(const std::u16string& headerName, std::string* name) {
  static const std::u16string kSuffix = u":$DATA";
  // The shortest accepted name has 8 units: a colon, one character and the 6 of the suffix. So
  // "::$DATA" with its 7 is refused, while ":s1:$DATA" has 9 and yields the 9 - 1 - 6 = 2 units
  // "s1".
  if (headerName.size() < 2 + kSuffix.size() || headerName[0] != u':') return false;
  if (headerName.compare(headerName.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  const std::u16string middle = headerName.substr(1, headerName.size() - 1 - kSuffix.size());
  if (middle.find(u':') != std::u16string::npos || middle.find(u'\0') != std::u16string::npos)
    return false;
  return Utf16ToUtf8Text(middle.data(), middle.size(), name);
}

}  // namespace platform
