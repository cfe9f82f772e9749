// The application object of the graphical programs: the Qt application on
// the program's main object, with the toolkit's catalogue loaded for its
// lifetime and the message boxes the programs ask their operator with.
#pragma once

#include <QApplication>
#include <QString>

#include "sup++/core/y_base.h"
#include "sup++/core/y_main.h"

class YGuiApplication : public TQ::YBase, public QApplication {
 public:
  // Throws TQ::YError (CRITICAL, the load's status) when the toolkit's
  // catalogue cannot be loaded; the Qt application is gone again then.
  // The argument count stays the main object's, which Qt may change.
  explicit YGuiApplication(TQ::YMain& main);
  // Unloads the catalogue (its status is ignored).
  ~YGuiApplication() override;

  // The program's body.
  virtual int Run() = 0;
  // Modal boxes over the active window (none: no parent), text first,
  // title second. Question: true only for Yes; Information: true for Ok.
  virtual bool Question(const QString& text, const QString& title);
  virtual bool Information(const QString& text, const QString& title);

  TQ::YMain& GetMain() const { return m_main; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TQ::YMain& m_main;
};
