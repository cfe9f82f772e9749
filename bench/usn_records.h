// Raw version-3 change-journal records, as the journal benchmarks write
// them into a journal or hand them to the manager.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/usn_journal.h"

// The length of one record with that name, padded to 8 bytes.
inline uint32_t V3RecordLength(const std::u16string& name) {
  return (platform::kUsnRecordV3Fixed + uint32_t(name.size() * 2) + 7) & ~7u;
}

// Appends one record (references in their low 8 bytes).
inline void AppendV3Record(std::vector<uint8_t>& bytes, uint64_t id, uint64_t parent, int64_t usn,
                           uint32_t reason, const std::u16string& name) {
  const uint32_t length = V3RecordLength(name);
  platform::USN_RECORD_V3 r{};
  r.RecordLength = length;
  r.MajorVersion = 3;
  std::memcpy(r.FileReferenceNumber, &id, 8);
  std::memcpy(r.ParentFileReferenceNumber, &parent, 8);
  r.Usn = usn;
  r.Reason = reason;
  r.FileNameLength = uint16_t(name.size() * 2);
  r.FileNameOffset = uint16_t(platform::kUsnRecordV3Fixed);
  const size_t at = bytes.size();
  bytes.resize(at + length, 0);
  std::memcpy(bytes.data() + at, &r, platform::kUsnRecordV3Fixed);
  std::memcpy(bytes.data() + at + platform::kUsnRecordV3Fixed, name.data(), name.size() * 2);
}
