// The installer's message catalogue, group 18 "xxxgin": the ids its window
// and pages show.
#pragma once

#include <QString>
#include <cstdint>

#include "sup++/text/y_string.h"
#include "sup/core/sup_types.h"

enum : uint32_t {
  GIN_MESSAGE_GROUP = 18,
  GIN_AGREE_TEXT = 0x120001,
  GIN_BROWSE_CAPTION = 0x120002,
  GIN_COMPLETE_UPGRADE = 0x120003,
  GIN_COMPLETE_DOWNGRADE = 0x120004,
  GIN_COMPLETE_REINSTALL = 0x120005,
  GIN_COMPLETE_INSTALL = 0x120006,
  GIN_COMPLETE_REMOVE = 0x120007,
  GIN_PROGRESS_UPGRADE = 0x120008,
  GIN_PROGRESS_DOWNGRADE = 0x120009,
  GIN_PROGRESS_REINSTALL = 0x12000A,
  GIN_PROGRESS_INSTALL = 0x12000B,
  GIN_PROGRESS_REMOVE = 0x12000C,
  GIN_WINDOW_TITLE = 0x120011,
  GIN_NEXT_TEXT = 0x120013,
  GIN_BACK_TEXT = 0x120014,
  GIN_FINISH_TEXT = 0x120015,
  GIN_CANCEL_TEXT = 0x120016,
  GIN_OPTION_UPGRADE = 0x120017,
  GIN_OPTION_REINSTALL = 0x120018,
  GIN_OPTION_DOWNGRADE = 0x120019,
  GIN_OPTION_REMOVE = 0x12001A,
  GIN_REMOVE_MESSAGE = 0x12001B,
  GIN_INSTALLED_MESSAGE = 0x12001C,
  GIN_NOT_INSTALLED_MESSAGE = 0x12001D,
};

// SvcLoadMessage(18, "xxxgin") / SvcUnloadMessage(18): their status codes.
SVCAPI uint32_t PrvGinLoadMessage();
SVCAPI uint32_t PrvGinUnloadMessage();

// The catalogue text of id (the library's marker text when it has none).
TQ::YString GinText(uint32_t id);

// The progress and completion messages of an install mode (1-5); 0 for
// another mode.
uint32_t GinProgressMessage(uint32_t mode);
uint32_t GinCompleteMessage(uint32_t mode);
