// The stream header of the Windows backup layout (platform/backup_streams.h)
// and the names of its named-stream headers, shared by the readers and
// writers of backup streams and raw encrypted exports.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Errors of the backup-stream stand-ins that types.h does not list.
enum : uint32_t {
  ERROR_INVALID_DATA = 13,
  ERROR_FILE_TOO_LARGE = 223,
  ERROR_FILE_NOT_ENCRYPTED = 6007,
};

// Fixed part of a header: id, attributes, 64-bit size, name size in bytes.
const uint32_t kStreamHeaderSize = 20;
// The longest stream name a writer takes, in bytes.
const uint32_t kMaxStreamNameBytes = 65534;
// Linux keeps at most this much in one extended attribute.
const uint64_t kMaxAttributeValue = 65536;

struct StreamHeader {
  uint32_t id = 0;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint32_t nameSize = 0;
};

// The header's 20 bytes followed by the name in UTF-16LE.
std::string StreamHeaderBytes(uint32_t id, uint32_t attributes, uint64_t size,
                              const std::u16string& name);
// The fixed part of a header from its 20 bytes.
StreamHeader ParseStreamHeader(const uint8_t* bytes);

// ":name:$DATA" of a named stream, and back (false when the stream name
// has not that form or the name is empty or not valid UTF-16).
std::u16string NamedStreamHeaderName(const std::string& name);
bool NamedStreamOfHeaderName(const std::u16string& headerName, std::string* name);

}  // namespace platform
