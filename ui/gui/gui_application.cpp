/*
 * Ties the toolkit's catalogue to the Qt application's lifetime: the constructor loads it once
 * QApplication exists, and the destructor unloads it before QApplication goes. The message boxes
 * reduce Qt's button codes to a bool.
 */
#include "ui/gui/gui_application.h"

#include <QMessageBox>
#include <string>

#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/util_wrappers.h"
#include "sup/trace/trace.h"
#include "ui/gui/gui_catalogue.h"

namespace {

const char kFile[] = "ui\\gui\\YGuiApplication";

// The program's own folder in the host's form, which Qt needs.
QString PluginFolder() {
  const std::string windowsPath = TQ::YUtil::ExpandMacros(TQ::YString("$pathroot$"));
  std::string host;
  // If the conversion fails, Qt gets the Windows form unchanged rather than an empty path.
  if (platform::ToHostPath(windowsPath, &host) != 0) host = windowsPath;
  return QString::fromStdString(host);
}

}  // namespace

YGuiApplication::YGuiApplication(TQ::YMain& main)
    : TQ::YBase("YGuiApplication", true),
      QApplication(main.GetArgCRef(), main.GetArgV()),
      m_main(main) {
  // Qt 6 reads every C string as UTF-8: the codec step of Qt 4 has nothing
  // left to set.
  QCoreApplication::setLibraryPaths(QStringList{PluginFolder()});
  const uint32_t status = PrvGuiLoadMessage();
  // Throwing here destroys the finished bases but skips the destructor's body, so no unload
  // follows a failed load.
  if (status != 0)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kFile,
               "YGuiApplication::YGuiApplication");
}

YGuiApplication::~YGuiApplication() { PrvGuiUnloadMessage(); }

bool YGuiApplication::Question(const QString& text, const QString& title) {
  // Closing the box without choosing counts as No, so the result is false.
  return QMessageBox::question(QApplication::activeWindow(), title, text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::NoButton) == QMessageBox::Yes;
}

bool YGuiApplication::Information(const QString& text, const QString& title) {
  // Ok is the only button, so closing the box also gives Ok.
  return QMessageBox::information(QApplication::activeWindow(), title, text, QMessageBox::Ok,
                                  QMessageBox::NoButton) == QMessageBox::Ok;
}

bool YGuiApplication::eventFilter(QObject* watched, QEvent* event) {
  return QObject::eventFilter(watched, event);
}
