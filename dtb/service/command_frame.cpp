/*
 * Checks a request's layout and copies object records between packets and memory.
 * PrvObjectFromRequest relies on PrvTextInRequest to prove the name ends inside the request before
 * it copies anything, and PrvPutObjectReply goes the other way, from record to packet.
 */
#include "dtb/service/command_frame.h"

#include <cstring>

#include "dtb/client/object_record.h"
#include "sup/text/runtime_string.h"

bool PrvRequestHolds(uint32_t length, uint32_t fixed) { return length >= fixed; }

bool PrvTextInRequest(const _tagSYSCMD_HDR* packet, uint32_t length, uint32_t offset,
                      uint32_t limit) {
  // Keeps the subtraction below from wrapping when the offset lies at or past the end.
  if (length <= offset) return false;
  const char* text = reinterpret_cast<const char*>(packet) + offset;
  uint32_t room = length - offset;
  // The extra byte is for the NUL: with length 100, offset 90 and limit 1768, only 10 bytes are
  // searched.
  return memchr(text, 0, room < limit + 1 ? room : limit + 1) != nullptr;
}

bool PrvObjectFromRequest(const _tagSYSCMD_HDR* packet, uint32_t length, uint32_t offset,
                          _tagDTBOBJECT_WHOLE* object) {
  const uint32_t name = offset + DTB_OBJECT_FIXED_LENGTH;
  if (!PrvTextInRequest(packet, length, name, DTB_MAX_TEXT)) return false;
  memset(object, 0, sizeof(*object));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
  // Copies the fixed part only; the name follows it in the packet and its NUL was found above, so
  // strcpy stops inside the request.
  memcpy(object, bytes + offset, DTB_OBJECT_FIXED_LENGTH);
  strcpy(object->object.name, reinterpret_cast<const char*>(bytes + name));
  return true;
}

uint32_t PrvPutObjectReply(_tagSYSCMD_HDR* packet, _tagDTBOBJECT_WHOLE* object) {
  // The cut must come before the length is taken, since the length on the wire depends on the
  // name.
  SvcTruncate(DTB_OBJECT_NAME_SIZE, object->object.name);
  uint32_t length = 0;
  EntGetObjectLength(&object->object, &length);
  memcpy(reinterpret_cast<uint8_t*>(packet) + sizeof(_tagSYSCMD_HDR), object, length);
  return length;
}
