// A combo box of the languages the programs offer; choosing one switches
// the support library's language (when its catalogues are there).
#pragma once

#include <QComboBox>

#include "sup++/core/y_base.h"

class YLanguageComboBox : public QComboBox, public TQ::YBase {
  Q_OBJECT
 public:
  // The eight languages; building the box switches no language.
  explicit YLanguageComboBox(QWidget* parent);
  ~YLanguageComboBox() override;

 public slots:
  // Switches to the language of the item (none for an index without one),
  // then selects the item.
  void setCurrentIndex(int index);
};
