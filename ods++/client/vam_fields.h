// Writers of the fields that several volume agent commands share, so that
// every sender fills them the same way. Failures throw TQ::YError
// (CRITICAL, 36) after tracing what did not fit.
#pragma once

#include <cstdint>
#include <cstring>

#include "dtb/client/commands.h"
#include "ods++/client/vam_commands.h"
#include "sup++/net/y_command_buffer.h"

// The 256-byte name field: whole UTF-8 characters, at most 255 bytes, then
// its NUL; the rest of the field zero.
void VamWriteName(char (&field)[VAM_NAME_FIELD], const char* name);

// The 4097-byte catalog path field: at most 4097 bytes of the sender's path
// buffer of bufferSize bytes (DTB::YEntPath::GetByteSize), the rest zero.
// A record longer than the field, or than its buffer, gives 36 and writes
// nothing.
void VamWritePath(uint8_t (&field)[VAM_PATH_FIELD], const _tagDTBPATH_HDR* path,
                  uint32_t bufferSize);

// Sizes the packet to xmlOffset + the text's bytes + 1 (which sets its
// commandLength) and writes the text with its NUL at xmlOffset. Call it
// before filling other fields: the resize may move the packet.
uint32_t VamXmlLength(uint32_t xmlOffset, const char* xml);
template <typename T>
T* VamResizeWithXml(TQ::YCommandBuffer<T>& buffer, uint32_t xmlOffset, const char* xml) {
  const uint32_t length = VamXmlLength(xmlOffset, xml);
  T* packet = buffer.Resize(length);
  memcpy(reinterpret_cast<char*>(packet) + xmlOffset, xml ? xml : "", length - xmlOffset);
  return packet;
}
