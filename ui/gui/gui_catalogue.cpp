/*
 * Loads and unloads the toolkit's messages under one group number, and turns catalogue text into
 * QString.
 */
#include "ui/gui/gui_catalogue.h"

#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"

uint32_t PrvGuiLoadMessage() { return SvcLoadMessage(GUI_MESSAGE_GROUP, "xxxgui"); }

uint32_t PrvGuiUnloadMessage() { return SvcUnloadMessage(GUI_MESSAGE_GROUP); }

QString GuiText(uint32_t id) { return QString::fromUtf8(SvcGetMessagePtr(id)); }
