/*
 * Hands construction and the modal run to QDialog, leaving Initialize as an empty hook.
 */
#include "ui/gui/dialog_base.h"

YDialogBase::YDialogBase(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), TQ::YBase("YDialogBase", true) {}

YDialogBase::~YDialogBase() {}

void YDialogBase::Initialize() {}

DIALOG_REPLY YDialogBase::exec() { return QDialog::exec(); }
