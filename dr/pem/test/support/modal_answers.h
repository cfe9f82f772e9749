// Answers the wizard's modal boxes and dialogs from the test's script: a
// 1 ms timer looks at the top modal widget and hands it to the next step
// of the script. A message box that no step expects is recorded and
// closed, so that a wrong path fails the test instead of hanging it. Only
// the newest living answerer answers.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>

#include "dr/pem/progress_dialog.h"

namespace wizard_test {

class ModalAnswers {
 public:
  // A step returns true when it dealt with the widget.
  using Step = std::function<bool(QWidget*)>;

  ModalAnswers() : outer_(current_) {
    current_ = this;
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(1);
  }
  ~ModalAnswers() { current_ = outer_; }
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  // The box's text is recorded and the button clicked.
  ModalAnswers& Box(QMessageBox::StandardButton button) {
    steps_.push_back([this, button](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) return false;
      texts_ << box->text();
      box->button(button)->click();
      return true;
    });
    return *this;
  }
  // Cancel of the network page's wait dialog once it shows and ready()
  // holds.
  ModalAnswers& CancelProgress(std::function<bool()> ready) {
    steps_.push_back([ready](QWidget* widget) {
      auto* dialog = qobject_cast<YProgressDialog*>(widget);
      if (!dialog || !dialog->isVisible() || !ready()) return false;
      dialog->m_buttonBox->button(QDialogButtonBox::Cancel)->click();
      return true;
    });
    return *this;
  }
  // The file dialog's choice.
  ModalAnswers& ChooseFile(const QString& path) {
    steps_.push_back([path](QWidget* widget) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) return false;
      dialog->selectFile(path);
      QMetaObject::invokeMethod(dialog, "accept");
      return true;
    });
    return *this;
  }

  // Any other step.
  ModalAnswers& Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }

  // The texts of the boxes seen, unexpected ones marked.
  const QStringList& Texts() const { return texts_; }
  bool Done() const { return steps_.empty(); }

 private:
  void Poll() {
    QWidget* widget = QApplication::activeModalWidget();
    if (!widget || current_ != this) return;
    if (!steps_.empty()) {
      if (steps_.front()(widget)) steps_.pop_front();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
      texts_ << "unexpected: " + box->text();
      box->reject();
    }
  }

  std::deque<Step> steps_;
  QStringList texts_;
  QTimer timer_;
  ModalAnswers* outer_;
  static inline ModalAnswers* current_ = nullptr;
};

}  // namespace wizard_test
