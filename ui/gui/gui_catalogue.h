// The toolkit's message catalogue, group 19 "xxxgui", and the catalogue
// texts as Qt receives them.
#pragma once

#include <QString>
#include <cstdint>

#include "sup/core/sup_types.h"

enum : uint32_t {
  GUI_MESSAGE_GROUP = 19,
  GUI_ERROR_LINE_1 = 0x130001,
  GUI_ERROR_LINE_2 = 0x130002,  // %1: the error's description
  GUI_ERROR_LINE_3 = 0x130003,  // %1: the error's status code
  GUI_LANGUAGE_FIRST = 0x130004,
  GUI_TYPE_NAME = 0x130011,
  GUI_CANCEL_TEXT = 0x130013,
  GUI_BACK_TEXT = 0x130015,
  GUI_NEXT_TEXT = 0x130016,
  GUI_ERROR_TITLE = 0x130017,
};

// SvcLoadMessage(19, "xxxgui") / SvcUnloadMessage(19): their status codes.
SVCAPI uint32_t PrvGuiLoadMessage();
SVCAPI uint32_t PrvGuiUnloadMessage();

// The catalogue text of id (any group) read as UTF-8; the library's marker
// text when the id has none.
QString GuiText(uint32_t id);
