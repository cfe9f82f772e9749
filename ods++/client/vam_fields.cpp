/*
 * Fills the shared name and path fields and computes packet lengths, zeroing unused field bytes so
 * that no old packet memory is sent.
 */
#include "ods++/client/vam_fields.h"

#include <cstring>
#include <string>

#include "sup++/core/y_raise.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

void VamWriteName(char (&field)[VAM_NAME_FIELD], const char* name) {
  memset(field, 0, sizeof field);
  Utf8ncpy(field, name ? name : "", sizeof field);
}

void VamWritePath(uint8_t (&field)[VAM_PATH_FIELD], const _tagDTBPATH_HDR* path,
                  uint32_t bufferSize) {
  // Measured in 64 bits: a hostile data length must not wrap.
  const uint64_t length =
      bufferSize >= sizeof(_tagDTBPATH_HDR) ? uint64_t{path->dataLength} + sizeof(*path) : 0;
  // Length 0 means the buffer cannot even hold the path header, which was then not read.
  if (length == 0 || length > sizeof field || length > bufferSize) {
    const std::string info = "Catalog path of " + std::to_string(length) +
                             " bytes does not fit its field of " + std::to_string(sizeof field) +
                             " bytes";
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "VamFields", "VamWritePath", info.c_str());
  }
  // Takes the buffer up to the field's size, not just the record's length, so bytes behind the
  // record travel too.
  const uint32_t copied = bufferSize < sizeof field ? bufferSize : uint32_t{sizeof field};
  memcpy(field, path, copied);
  memset(field + copied, 0, sizeof field - copied);
}

uint32_t VamXmlLength(uint32_t xmlOffset, const char* xml) {
  // The 1 is the NUL: offset 4425 with ten bytes of text gives 4436. The 64-bit sum lets the check
  // below see an overflow.
  const uint64_t length = uint64_t{xmlOffset} + strlen(xml ? xml : "") + 1;
  if (length > UINT32_MAX)
    TQ::YRaiseInfo(CRITICAL, 36, 0, __LINE__, "VamFields", "VamResizeWithXml",
                   "XML text does not fit a command");
  return static_cast<uint32_t>(length);
}
