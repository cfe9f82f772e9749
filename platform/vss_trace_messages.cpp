/*
 * Maps snapshot failure codes to English message texts, which are stored as narrow string rows and
 * converted to UTF-16 anew on each call.
 */
#include "platform/vss_trace_messages.h"

#include "platform/utf16_text.h"

namespace platform {

// The caller owns the returned map and can change it without touching the constant rows or another
// caller's copy. Codes without a row have no entry, so look them up with find, since operator[]
// would add an empty text. Every text ends in CR LF, and the one for 0x8004230F has a second CR LF
// inside, so it spans two lines.
std::map<uint32_t, std::u16string> VssTraceMessages() {
  static const struct {
    uint32_t code;
    const char* text;
  } kRows[] = {
      {0x80042301, "The snapshot request is not valid in this state.\r\n"},
      {0x80042306, "The snapshot provider failed.\r\n"},
      {0x80042308, "The snapshot object was not found.\r\n"},
      {0x8004230C, "The volume is not supported for snapshots.\r\n"},
      {0x8004230D, "The snapshot provider does not support this volume.\r\n"},
      {0x8004230E, "The snapshot set cannot take more volumes.\r\n"},
      {0x8004230F, "The snapshot provider failed.\r\nRetry the operation later.\r\n"},
      {0x80042310, "The snapshot provider's data is not consistent.\r\n"},
      {0x80042311, "The snapshot provider returned a bad state.\r\n"},
      {0x80042312, "The snapshot limit of the volume is reached.\r\n"},
      {0x80042313, "A writer timed out while it held writes.\r\n"},
      {0x80042314, "A writer timed out while it flushed.\r\n"},
      {0x80042315, "The snapshot service reported an unexpected error.\r\n"},
      {0x80042316, "Another snapshot is being created.\r\n"},
      {0x80042317, "The snapshot limit of the system is reached.\r\n"},
      {0x80042318, "A writer failed to prepare for the snapshot.\r\n"},
      {0x80042319, "A writer did not answer.\r\n"},
      {0x8004231D, "The snapshot provider is not registered.\r\n"},
      {0x8004231F, "There is not enough room for the snapshot's copy.\r\n"},
      {0x80042328, "The writer's component was not found.\r\n"},
      {0x800423F0, "A writer rejected the snapshot.\r\n"},
      {0x800423F1, "A writer ran out of resources.\r\n"},
      {0x800423F2, "A writer timed out.\r\n"},
      {0x800423F3, "A writer failed with an error it may recover from.\r\n"},
      {0x800423F4, "A writer failed with an error it cannot recover from.\r\n"},
  };
  std::map<uint32_t, std::u16string> messages;
  // Assignment through operator[] means that if two rows shared a code, the later one would
  // silently win; row order has no other effect, as the map sorts by code.
  for (const auto& row : kRows) messages[row.code] = Utf8ToUtf16Text(row.text);
  return messages;
}

}  // namespace platform
