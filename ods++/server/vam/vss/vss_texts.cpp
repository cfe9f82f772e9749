/*
 * Turns the numbers a snapshot writer reports into readable names for dumps and traces. Restore
 * methods and writer states index a table, the other values go through a switch, and a schema mask
 * is split into bits that are named one at a time. A number without a name raises no error but
 * yields a fallback text or an empty string. KT_VAM_WINVER decides at compile time which names
 * exist, so one number can read differently in two builds.
 */
#include "ods++/server/vam/vss/vss_texts.h"

namespace {

// The position is the value, so the order must stay. The conditional entry shifts the last one: 6
// reads "Custom" up to 0x501, while above that 7 does.
const char* const kRestoreMethods[] = {"Undefined",
                                       "Restore if not there",
                                       "Restore if can replace",
                                       "Stop restore start",
                                       "Restore to alternate location",
                                       "Restore at reboot",
#if KT_VAM_WINVER > 0x501
                                       "Restore at reboot if cannot replace",
#endif
                                       "Custom"};

// Indexed by the state in the same way: 15 names for the values 0 to 14.
const char* const kWriterStates[] = {"VSS_WS_UNKNOWN",
                                     "VSS_WS_STABLE",
                                     "VSS_WS_WAITING_FOR_FREEZE",
                                     "VSS_WS_WAITING_FOR_THAW",
                                     "VSS_WS_WAITING_FOR_POST_SNAPSHOT",
                                     "VSS_WS_WAITING_FOR_BACKUP_COMPLETE",
                                     "VSS_WS_FAILED_AT_IDENTIFY",
                                     "VSS_WS_FAILED_AT_PREPARE_BACKUP",
                                     "VSS_WS_FAILED_AT_PREPARE_SNAPSHOT",
                                     "VSS_WS_FAILED_AT_FREEZE",
                                     "VSS_WS_FAILED_AT_THAW",
                                     "VSS_WS_FAILED_AT_POST_SNAPSHOT",
                                     "VSS_WS_FAILED_AT_BACKUP_COMPLETE",
                                     "VSS_WS_FAILED_AT_PRE_RESTORE",
                                     "VSS_WS_FAILED_AT_POST_RESTORE"};

#if KT_VAM_WINVER >= 0x600
constexpr uint32_t kLastSchemaBit = 0x4000;
#else
constexpr uint32_t kLastSchemaBit = 0x200;
#endif

}  // namespace

TQ::YString RestoreMethodToString(uint32_t method) {
  if (method < sizeof kRestoreMethods / sizeof kRestoreMethods[0]) return kRestoreMethods[method];
  return "Unknown";
}

TQ::YString WriterRestoreToString(uint32_t condition) {
  switch (condition) {
    case 0:
      return "VSS_WRE_UNDEFINED";
    case 1:
      return "VSS_WRE_NEVER";
    case 2:
      return "VSS_WRE_IF_REPLACE_FAILS";
    default:
      return "Unknown";
  }
}

TQ::YString BackupSchemaBitToString(uint32_t bit) {
  // A bit above the build's limit is replaced by 0x800, which has no case and so reaches the
  // default. With the limit at 0x200, 0x400 comes out as unrecognized although its case is
  // compiled in.
  switch (bit > kLastSchemaBit ? 0x800 : bit) {
    case 0:
      return "VSS_BS_UNDEFINED";
    case 0x1:
      return "VSS_BS_DIFFERENTIAL";
    case 0x2:
      return "VSS_BS_INCREMENTAL";
    case 0x4:
      return "VSS_BS_EXCLUSIVE_INCREMENTAL_DIFFERENTIAL";
    case 0x8:
      return "VSS_BS_LOG";
    case 0x10:
      return "VSS_BS_COPY";
    case 0x20:
      return "VSS_BS_TIMESTAMPED";
    case 0x40:
      return "VSS_BS_LAST_MODIFY";
    case 0x80:
      return "VSS_BS_LSN";
    case 0x100:
      return "VSS_BS_WRITER_SUPPORTS_NEW_TARGET";
    case 0x200:
      return "VSS_BS_WRITER_SUPPORTS_RESTORE_WITH_MOVE";
    case 0x400:
      return "VSS_BS_INDEPENDENT_SYSTEM_STATE";
    case 0x1000:
      return "VSS_BS_ROLLFORWARD_RESTORE";
    case 0x2000:
      return "VSS_BS_RESTORE_RENAME";
    case 0x4000:
      return "VSS_BS_AUTHORITATIVE_RESTORE";
    default:
      return "UNRECOGNIZED_SCHEMA_VALUE";
  }
}

TQ::YString BackupSchemaToString(uint32_t mask) {
#if KT_VAM_WINVER <= 0x501
  // That system names no schema bits.
  return TQ::YString();
#else
  // Without this the loop would find no bit to name and return an empty text.
  if (mask == 0) return "VSS_BS_UNDEFINED";
  TQ::YString text;
  // Bits without a name stay visible: 0x801 gives "VSS_BS_DIFFERENTIAL UNRECOGNIZED_SCHEMA_VALUE
  // ", with the blank at the end.
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t value = uint32_t(1) << bit;
    if (mask & value) text += BackupSchemaBitToString(value) + " ";
  }
  return text;
#endif
}

TQ::YString WriterStateToString(uint32_t state) {
  if (state < sizeof kWriterStates / sizeof kWriterStates[0]) return kWriterStates[state];
#if KT_VAM_WINVER <= 0x501
  if (state == 15) return "VSS_WS_COUNT";
#else
  if (state == 16) return "VSS_WS_COUNT";
#endif
  return TQ::YString();
}
