// Helpers of the graphical programs: object type names and icons, showing
// a window, waiting with a live user interface, the error box.
#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>

#include "sup++/core/y_error.h"

class QWidget;

namespace YGUtil {

// The catalogue text 0x130011, whatever the type.
QString GetTypeName(uint32_t type);
// showNormal (normal) or showFullScreen, then the pending events once.
void ShowWindow(QWidget* widget, bool normal);
// Steps of SvcDelay(500), each followed by the pending events: one step
// per whole 500 ms, at least one.
void GuiDispatch(uint32_t milliseconds);
// A modal critical box over the active window with the error's
// description and status code; returns when it is closed.
void DisplayError(const TQ::YError& error);
// The body of that box (rich text, beginning with a line break).
QString ErrorText(const TQ::YError& error);
// The icon of an object type: the "directory" picture for folders (0x602),
// an icon without a picture for every other type.
QIcon GetIcon(uint32_t type);

}  // namespace YGUtil
