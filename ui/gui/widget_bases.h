// Two further bases the toolkit offers its programs: a wizard dialog and a
// plain widget, each a tracked object of the class layer.
#pragma once

#include <QWidget>

#include "sup++/core/y_base.h"
#include "ui/gui/dialog_base.h"

class YWizardBase : public YDialogBase {
  Q_OBJECT
 public:
  YWizardBase(QWidget* parent, Qt::WindowFlags flags);
};

class YWidgetBase : public QWidget, public TQ::YBase {
  Q_OBJECT
 public:
  YWidgetBase(QWidget* parent, Qt::WindowFlags flags);
};
