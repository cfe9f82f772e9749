// An index over a buffer of consecutive records, each of one fixed size or
// carrying its own length at a fixed position, walked one by one. The
// records are not copied; the buffer must outlive the parser.
#pragma once

#include <cstdint>
#include <vector>

#include "sup++/core/y_base.h"

namespace TQ {

class YVariableStructureParser : public YBase {
 public:
  YVariableStructureParser();
  // Initialize with the same arguments.
  YVariableStructureParser(uint32_t layout, const void* data, uint32_t length, bool fixedSize);
  YVariableStructureParser(const YVariableStructureParser& other) = default;
  YVariableStructureParser& operator=(const YVariableStructureParser& other) = default;
  ~YVariableStructureParser() override;

  // layout: the record size (fixed) or the position of each record's
  // 32-bit length. A length field outside the data, a length of 0, a fixed
  // size of 0 or a last record that overruns the data throws TQ::YError
  // (400, 36); the records found before stay.
  void Initialize(uint32_t layout, const void* data, uint32_t length, bool fixedSize);

  uint32_t GetCount() const { return m_count; }
  uint32_t GetCurrentIndex() const { return m_index; }
  void ResetIndex() { m_index = 0; }
  // The next record, null past the last.
  template <typename T>
  T* GetNext() {
    return static_cast<T*>(const_cast<void*>(NextEntry()));
  }

 private:
  const void* NextEntry();

  const unsigned char* m_data;
  uint32_t m_length;
  uint32_t m_layout;
  bool m_fixed;
  uint32_t m_position;
  uint32_t m_index;
  uint32_t m_count;
  std::vector<const void*> m_entries;
};

}  // namespace TQ
