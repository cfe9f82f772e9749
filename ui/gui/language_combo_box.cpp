#include "ui/gui/language_combo_box.h"

#include "sup/trace/language.h"
#include "ui/gui/gui_catalogue.h"

namespace {

const char* const kLanguages[] = {"eng", "jpn", "chs", "cht", "spa", "frw", "kor", "ger"};

}  // namespace

YLanguageComboBox::YLanguageComboBox(QWidget* parent)
    : QComboBox(parent), TQ::YBase("YLanguageComboBox", true) {
  uint32_t id = GUI_LANGUAGE_FIRST;
  for (const char* code : kLanguages) addItem(GuiText(id++), QString::fromLatin1(code));
  // Connected only now, so that the items added above change no language.
  connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &YLanguageComboBox::setCurrentIndex);
}

YLanguageComboBox::~YLanguageComboBox() {}

void YLanguageComboBox::setCurrentIndex(int index) {
  const QByteArray code = itemData(index).toString().toUtf8();
  if (!code.isEmpty()) SvcSetLanguage(code.constData());
  // The box's own change signal comes back here with the index it chose.
  if (index != currentIndex()) QComboBox::setCurrentIndex(index);
}
