/*
 * Passes parent and flags on to the Qt side; YWidgetBase also gives YBase its name.
 */
#include "ui/gui/widget_bases.h"

YWizardBase::YWizardBase(QWidget* parent, Qt::WindowFlags flags) : YDialogBase(parent, flags) {}

YWidgetBase::YWidgetBase(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), TQ::YBase("YWidgetBase", true) {}
