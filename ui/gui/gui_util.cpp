/*
 * Small helpers for the graphical programs; the waiting and window functions pump Qt's events
 * themselves, so handlers can run inside these calls.
 */
#include "ui/gui/gui_util.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QWidget>

#include "sup/thread/thread.h"
#include "ui/gui/gui_catalogue.h"

namespace YGUtil {
namespace {

constexpr uint32_t kDispatchStepMs = 500;
constexpr uint32_t kFolderType = 0x602;

}  // namespace

QString GetTypeName(uint32_t) { return GuiText(GUI_TYPE_NAME); }

void ShowWindow(QWidget* widget, bool normal) {
  if (normal)
    widget->showNormal();
  else
    widget->showFullScreen();
  QCoreApplication::processEvents();
}

void GuiDispatch(uint32_t milliseconds) {
  // Whole steps only: 1200 ms gives two steps, about 1000 ms, while 0 to 499 ms still waits one
  // full step.
  uint32_t steps = milliseconds / kDispatchStepMs;
  if (steps == 0) steps = 1;
  for (uint32_t i = 0; i < steps; ++i) {
    SvcDelay(kDispatchStepMs);
    QCoreApplication::processEvents();
  }
}

QString ErrorText(const TQ::YError& error) {
  // Each line fills its own %1 before the lines are joined, so a "%1 " inside the description is
  // not replaced by the status code.
  return "<br>" + GuiText(GUI_ERROR_LINE_1) + "<br>" +
         GuiText(GUI_ERROR_LINE_2).replace("%1", QString::fromUtf8(error.GetDescription())) +
         "<br>" + GuiText(GUI_ERROR_LINE_3).replace("%1", QString::number(error.GetCcode()));
}

void DisplayError(const TQ::YError& error) {
  QMessageBox::critical(QApplication::activeWindow(), GuiText(GUI_ERROR_TITLE), ErrorText(error),
                        QMessageBox::Ok, QMessageBox::NoButton);
}

QIcon GetIcon(uint32_t type) {
  // Without a name the path is just the folder, which loads as a null pixmap.
  const QString name = type == kFolderType ? QStringLiteral("directory") : QString();
  QIcon icon;
  icon.addPixmap(QPixmap(":/Images/" + name), QIcon::Normal, QIcon::Off);
  return icon;
}

}  // namespace YGUtil
